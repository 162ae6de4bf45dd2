// The community's sidebar: the about, rules, moderators and lattice cards
// around the slot that the resonance card fills.
import { formatCount, formatCreated, moderatorLabel } from './community_format.js';
import { el } from './view-helpers.js';

const LATTICE_FEATURES = [
  ['Lattice Verified', 'Posts are signed with lattice-resistant signatures'],
  ['Entanglement Sync', 'Real-time sync via lattice tunnels'],
  ['LKD Messaging', 'Lattice key distribution for secure DMs'],
];

export function renderSidebar(community, resonanceSlot) {
  const cards = [renderAbout(community)];
  if (Array.isArray(community.rules) && community.rules.length > 0) {
    cards.push(
      el('div', { className: 'cv-card cv-rules' }, [
        el('h3', { text: 'Community Rules' }),
        el(
          'ol',
          { className: 'cv-rule-list' },
          community.rules.map((rule, index) =>
            el('li', { className: 'cv-rule' }, [
              el('span', { className: 'cv-rule-number', text: String(index + 1) }),
              el('span', { className: 'cv-rule-text', text: String(rule) }),
            ]),
          ),
        ),
      ]),
    );
  }
  const moderators = Array.isArray(community.moderators) ? community.moderators : [];
  cards.push(
    el('div', { className: 'cv-card cv-moderators' }, [
      el('h3', { text: 'Moderators' }),
      el(
        'ul',
        { className: 'cv-moderator-list' },
        moderators.map((id) =>
          el('li', {}, [el('a', { className: 'cv-moderator', text: moderatorLabel(id) })]),
        ),
      ),
    ]),
  );
  cards.push(resonanceSlot);
  if (community.is_lattice_space === true) {
    cards.push(
      el('div', { className: 'cv-card cv-lattice' }, [
        el('h3', { text: 'Lattice Space' }),
        ...LATTICE_FEATURES.map(([title, line]) =>
          el('div', { className: 'cv-lattice-feature' }, [
            el('strong', { text: title }),
            el('p', { text: line }),
          ]),
        ),
      ]),
    );
  }
  return el('aside', { className: 'cv-sidebar' }, cards);
}

function renderAbout(community) {
  const hasDescription =
    community.description !== null &&
    community.description !== undefined &&
    community.description !== '';
  const tags = Array.isArray(community.tags) ? community.tags : [];
  return el('div', { className: 'cv-card cv-about' }, [
    el('h3', { text: `About p/${community.name}` }),
    el('p', {
      className: 'cv-about-description',
      text: hasDescription ? community.description : 'No description available.',
    }),
    el('div', { className: 'cv-about-figures' }, [
      el('div', { className: 'cv-about-figure' }, [
        el('div', { className: 'cv-figure-value cv-member-count', text: formatCount(community.member_count) }),
        el('div', { className: 'cv-figure-label', text: 'Members' }),
      ]),
      el('div', { className: 'cv-about-figure' }, [
        el('div', {
          className: 'cv-figure-value online',
          text: formatCount(community.online_count),
        }),
        el('div', { className: 'cv-figure-label', text: 'Online' }),
      ]),
    ]),
    el('p', { className: 'cv-created', text: `Created ${formatCreated(community.created_at)}` }),
    tags.length > 0
      ? el(
          'div',
          { className: 'cv-tags' },
          tags.map((tag) => el('span', { className: 'cv-tag', text: `#${tag}` })),
        )
      : null,
  ]);
}
