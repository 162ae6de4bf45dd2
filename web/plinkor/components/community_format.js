// How a community's record reads on its page: figures, banner colours, dates,
// moderator and stream names, and the icon.
import { formatScore } from './PostCard.js';
import { parseTime } from './view-helpers.js';

const DEFAULT_BANNER = '#1a1a1a';

// Member and online figures: 1,240 reads 1.2k, 2,500,000 reads 2.5M.
export function formatCount(value) {
  return formatScore(Number(value) || 0);
}

// A banner colour is only ever taken from a "#" and up to six hex digits, so a
// record cannot smuggle anything else into the banner's style.
export function bannerColor(community) {
  const value = community?.banner_color;
  if (typeof value !== 'string' || !/^#[0-9a-fA-F]{1,6}$/.test(value)) return DEFAULT_BANNER;
  return `#${value.slice(1).padStart(6, '0').toLowerCase()}`;
}

export function darkenColor(color, percent = 30) {
  const amount = Math.round((255 * percent) / 100);
  const value = parseInt(String(color).replace(/^#/, ''), 16) || 0;
  const channel = (shift) => Math.max(0, ((value >> shift) & 0xff) - amount);
  const rgb = (channel(16) << 16) | (channel(8) << 8) | channel(0);
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

export function formatCreated(value) {
  const time = parseTime(value);
  if (!Number.isFinite(time)) return '';
  return new Date(time).toLocaleDateString('en-US', {
    month: 'long',
    day: 'numeric',
    year: 'numeric',
  });
}

export function moderatorLabel(id) {
  return String(id).replace('usr_', 'u/');
}

export function streamName(community) {
  return `community-${community.name}`;
}

export function communityIcon(community) {
  if (community.icon !== undefined && community.icon !== null && community.icon !== '') {
    return String(community.icon);
  }
  return String(community.name ?? '')
    .charAt(0)
    .toUpperCase();
}
