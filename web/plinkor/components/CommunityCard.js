// One entry of the sidebars' community lists: a letter icon, the name and the
// member count. The names come from other users, so they go in as text.

// 1240 -> "1.2k", 2100000 -> "2.1M", 640 -> "640".
export function formatMemberCount(count) {
  const value = Number(count) || 0;
  if (value >= 1000000) return `${(value / 1000000).toFixed(1)}M`;
  if (value >= 1000) return `${(value / 1000).toFixed(1)}k`;
  return String(Math.trunc(value));
}

export function createCommunityCard(community, onClick) {
  const doc = globalThis.document;
  // A button, so that the keyboard reaches and opens it as a mouse does.
  const card = doc.createElement('button');
  card.type = 'button';
  card.className = 'community-card';
  card.dataset.communityId = community.id;

  const name = String(community.name ?? '');
  const icon = doc.createElement('span');
  icon.className = 'community-icon';
  icon.textContent = name.charAt(0).toUpperCase();
  // The letter only draws the community's badge; the name says it.
  icon.setAttribute('aria-hidden', 'true');

  const info = doc.createElement('span');
  info.className = 'community-info';
  const title = doc.createElement('span');
  title.className = 'community-name';
  title.textContent = name;
  const members = doc.createElement('span');
  members.className = 'community-members';
  members.textContent = `${formatMemberCount(community.member_count)} members`;
  info.append(title, members);

  card.append(icon, info);
  if (typeof onClick === 'function') card.addEventListener('click', () => onClick(community));
  return card;
}

export default createCommunityCard;
