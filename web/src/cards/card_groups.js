// Named, coloured groups of cards, drawn as frames behind their members and
// kept in the card_groups collection.
import { groupFrame } from '../canvas/canvas_math.js';
import { el } from '../ui/dom.js';
import { domainOf } from './card_titles.js';

export const GROUP_COLOURS = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#06b6d4'];
const HEX_COLOUR = /^#[0-9a-f]{6}$/i;

export class CardGroupManager {
  constructor({ repo, layer = null, random = Math.random, now = Date.now, logger = console } = {}) {
    this.repo = repo;
    this.layer = layer;
    this.random = random;
    this.now = now;
    this.logger = logger;
    this.groups = new Map();
    this.cardToGroup = new Map();
    this.cardsRef = null;
  }

  // Forgets every group without touching the stored ones (they have been
  // cleared) and takes their frames off the canvas.
  forgetAll() {
    this.groups.clear();
    this.cardToGroup.clear();
    this.layer?.replaceChildren();
  }

  setLayer(layer) {
    this.layer = layer;
  }

  setCardsReference(cards) {
    this.cardsRef = cards;
  }

  generateGroupColor() {
    return GROUP_COLOURS[Math.floor(this.random() * GROUP_COLOURS.length)];
  }

  extractDomain(url) {
    return domainOf(url);
  }

  // Stored colours reach inline styles, so only a plain hex colour is taken.
  colourOrRandom(color) {
    return HEX_COLOUR.test(color ?? '') ? color : this.generateGroupColor();
  }

  async loadGroups(cards) {
    this.cardsRef = cards;
    const stored = await this.repo.getAll();
    for (const record of stored) {
      const cardIds = Array.isArray(record.metadata?.cardIds)
        ? record.metadata.cardIds.filter((id) => typeof id === 'string')
        : [];
      const group = {
        id: record.group_id,
        name: String(record.name ?? ''),
        color: this.colourOrRandom(record.color),
        cardIds,
        position: { x: record.position_x ?? 0, y: record.position_y ?? 0 },
        dimensions: { width: 0, height: 0 },
        collapsed: Boolean(record.is_collapsed),
      };
      this.groups.set(group.id, group);
      for (const id of cardIds) this.cardToGroup.set(id, group.id);
    }
    this.logger.log('[Card Groups] Restored', stored.length, 'groups');
    this.updateGroupVisuals();
  }

  async createGroup(name, cardIds, color) {
    const group = {
      id: `group-${this.now()}`,
      name,
      color: color ? this.colourOrRandom(color) : this.generateGroupColor(),
      cardIds: [...cardIds],
      position: { x: 0, y: 0 },
      dimensions: { width: 0, height: 0 },
      collapsed: false,
    };
    this.groups.set(group.id, group);
    for (const id of group.cardIds) this.cardToGroup.set(id, group.id);
    await this.repo.create({
      group_id: group.id,
      name,
      color: group.color,
      position_x: 0,
      position_y: 0,
      is_collapsed: false,
      sort_order: this.groups.size,
      metadata: { cardIds: [...group.cardIds] },
    });
    this.logger.log('[Card Groups] Created and persisted group:', name);
    this.updateGroupVisuals();
    return group;
  }

  async addCardToGroup(cardId, groupId) {
    const group = this.groups.get(groupId);
    if (!group || group.cardIds.includes(cardId)) return;
    group.cardIds.push(cardId);
    this.cardToGroup.set(cardId, groupId);
    await this.repo.update(groupId, { metadata: { cardIds: [...group.cardIds] } });
    this.updateGroupVisuals();
  }

  async removeCardFromGroup(cardId) {
    const groupId = this.cardToGroup.get(cardId);
    const group = groupId ? this.groups.get(groupId) : null;
    if (group) {
      group.cardIds = group.cardIds.filter((id) => id !== cardId);
      if (group.cardIds.length === 0) {
        this.cardToGroup.delete(cardId);
        await this.deleteGroup(groupId);
        return;
      }
      await this.repo.update(groupId, { metadata: { cardIds: [...group.cardIds] } });
      this.updateGroupVisuals();
    }
    this.cardToGroup.delete(cardId);
  }

  async deleteGroup(groupId) {
    const group = this.groups.get(groupId);
    if (group) for (const id of group.cardIds) this.cardToGroup.delete(id);
    this.groups.delete(groupId);
    await this.repo.delete(groupId);
    this.updateGroupVisuals();
  }

  async toggleGroupCollapsed(groupId) {
    const group = this.groups.get(groupId);
    if (!group) return;
    group.collapsed = !group.collapsed;
    await this.repo.update(groupId, { is_collapsed: group.collapsed });
  }

  async autoClusterByDomain(cards) {
    const byDomain = new Map();
    for (const card of cards) {
      const domain = this.extractDomain(card.url);
      if (!byDomain.has(domain)) byDomain.set(domain, []);
      byDomain.get(domain).push(card);
    }
    const made = [];
    for (const [domain, members] of byDomain) {
      if (members.length < 2 || members.some((c) => this.cardToGroup.has(c.id))) continue;
      made.push(await this.createGroup(domain, members.map((c) => c.id)));
    }
    return made;
  }

  getGroupForCard(cardId) {
    const id = this.cardToGroup.get(cardId);
    return (id && this.groups.get(id)) || null;
  }

  getAllGroups() {
    return [...this.groups.values()];
  }

  memberRects(group) {
    const rects = [];
    for (const id of group.cardIds) {
      const card = this.cardsRef?.get(id);
      if (!card) continue;
      const element = card.getElement?.();
      // A card off screen is not rendered and has no box; it has the size
      // it is drawn at once it is in view.
      rects.push({
        x: card.position.x,
        y: card.position.y,
        width: element?.offsetWidth || card.size?.width || 400,
        height: element?.offsetHeight || card.size?.height || 300,
      });
    }
    return rects;
  }

  updateGroupVisuals() {
    if (!this.layer || !this.cardsRef) return;
    this.layer.replaceChildren();
    for (const group of this.groups.values()) {
      if (group.cardIds.length === 0) continue;
      const frame = groupFrame(this.memberRects(group));
      if (!frame) continue;
      const element = el('div', { className: 'orbital-frame' });
      element.dataset.groupId = group.id;
      Object.assign(element.style, {
        left: `${frame.x}px`,
        top: `${frame.y}px`,
        width: `${frame.width}px`,
        height: `${frame.height}px`,
        borderColor: `${group.color}44`,
        background: `${group.color}05`,
      });
      const label = el('div', { className: 'orbital-label', text: group.name });
      label.style.color = group.color;
      label.style.borderColor = `${group.color}33`;
      element.append(label);
      this.layer.append(element);
      group.position = { x: frame.x, y: frame.y };
      group.dimensions = { width: frame.width, height: frame.height };
    }
  }
}
