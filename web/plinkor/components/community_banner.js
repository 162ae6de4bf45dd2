// The community's banner: its icon, name, description and figures, and the
// join and create-post buttons.
import { bannerColor, communityIcon, darkenColor, formatCount } from './community_format.js';
import { button, el } from './view-helpers.js';

// join: the membership's button; onCreatePost: what the create button asks.
export function renderBanner(community, { join, onCreatePost }) {
  const colour = bannerColor(community);
  const create = button('Create Post', { className: 'cv-create-btn' });
  create.addEventListener('click', () => onCreatePost?.(community.id));

  return el(
    'div',
    {
      className: 'cv-banner',
      style: { background: `linear-gradient(135deg, ${colour}, ${darkenColor(colour)})` },
    },
    [
      el('div', { className: 'cv-banner-row' }, [
        el('div', {
          className: 'cv-icon',
          text: communityIcon(community),
          style: { background: colour },
        }),
        el('div', { className: 'cv-identity' }, [
          el('h2', { className: 'cv-name', text: `p/${community.name}` }),
          el('p', { className: 'cv-description', text: community.description ?? '' }),
          el('div', { className: 'cv-figures' }, [
            el('span', {}, [
              el('strong', { className: 'cv-member-count', text: formatCount(community.member_count) }),
              ' members',
            ]),
            el('span', {}, [el('strong', { text: formatCount(community.online_count) }), ' online']),
            community.is_lattice_space === true
              ? el('span', { className: 'cv-lattice-badge', text: 'Lattice Space' })
              : null,
          ]),
        ]),
        el('div', { className: 'cv-actions' }, [join, create]),
      ]),
    ],
  );
}
