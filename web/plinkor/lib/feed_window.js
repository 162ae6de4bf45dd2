// The feed's cards in the page are kept to a window around the view. Without
// it every post the reader scrolled past stayed in the page: after a minute of
// scrolling two thousand cards and seventy thousand elements, half a
// gigabyte in the web process, long frames, and seconds to close the window.
//
// The feed keeps the records of all the posts it loaded, in order, and cards
// for a run of them. Above and below that run a spacer stands for the cards
// left out, as tall as they were, so the scroll bar and the place of what
// the reader sees do not move. When a spacer comes near the view the cards
// it stands for are built again from their records, a page at a time, and
// cards far on the other side are left out.

// Cards kept in the page at most: three feed pages.
export const FEED_WINDOW_CARDS = 60;
// Cards built again at a time when a spacer comes near.
const RESTORE_CHUNK = 20;
// How near the view (px) a spacer brings its cards back; cards farther than
// twice this from the view may be left out, so a card built again is not
// left out at once.
const RESTORE_MARGIN_PX = 1500;

export class FeedWindow {
  // `container`: the feed; `build(post)`: a card for a record (tracked and
  // observed by the caller); `drop(card)`: stop tracking a card left out;
  // `before()`: the element the feed's cards go before (the sentinel), or null.
  constructor(container, { build, drop, before, maxCards = FEED_WINDOW_CARDS } = {}) {
    this.container = container;
    this.build = build;
    this.drop = drop;
    this.before = before ?? (() => null);
    this.maxCards = maxCards;
    const doc = container.ownerDocument;
    this.top = this.spacer(doc, 'top');
    this.bottom = this.spacer(doc, 'bottom');
    this.observer = new IntersectionObserver((entries) => this.onSpacers(entries), {
      rootMargin: `${RESTORE_MARGIN_PX}px`,
    });
    this.reset();
  }

  spacer(doc, side) {
    const spacer = doc.createElement('div');
    spacer.className = `feed-spacer feed-spacer-${side}`;
    spacer.setAttribute('aria-hidden', 'true');
    return spacer;
  }

  // An empty feed (a first page is coming).
  reset() {
    this.observer.disconnect();
    this.watching = false;
    for (const card of this.cards ?? []) if (card) this.drop(card);
    this.posts = [];
    this.cards = [];
    // The cards in the page are those of posts [first, end).
    this.first = 0;
    this.end = 0;
    this.measured = { height: 0, count: 0 };
    this.setHeight(this.top, 0);
    this.setHeight(this.bottom, 0);
    this.top.remove();
    this.bottom.remove();
  }

  get cardCount() {
    return this.end - this.first;
  }

  // Puts the spacers in place around the run of cards: the top one before
  // the first card, the bottom one right before the sentinel.
  place() {
    if (!this.top.isConnected || this.top.parentNode !== this.container) {
      const firstCard = this.cards[this.first];
      this.container.insertBefore(this.top, firstCard?.parentNode === this.container ? firstCard : this.before());
    }
    if (this.bottom.parentNode !== this.container || this.bottom.nextSibling !== this.before()) {
      this.container.insertBefore(this.bottom, this.before());
    }
    if (!this.watching) {
      this.observer.observe(this.top);
      this.observer.observe(this.bottom);
      this.watching = true;
    }
  }

  // A post at the end of the feed. Its card is built unless cards below the
  // view have been left out, in which case the bottom spacer grows instead.
  append(post) {
    this.posts.push(post);
    this.cards.push(null);
    if (this.end === this.posts.length - 1) {
      const card = this.build(post);
      this.cards[this.end] = card;
      this.end += 1;
      this.container.insertBefore(card, this.before());
      this.place();
      return card;
    }
    this.setHeight(this.bottom, this.height(this.bottom) + this.averageHeight());
    return null;
  }

  // Posts that arrived after the feed was loaded, at its head, in the order
  // given. Their cards are built when the head of the feed is in the page;
  // when it was left out, the top spacer grows for them instead, so what the
  // reader sees does not move.
  prepend(posts) {
    if (posts.length === 0) return;
    const count = posts.length;
    this.posts.unshift(...posts);
    this.cards.unshift(...posts.map(() => null));
    if (this.first > 0) {
      this.first += count;
      this.end += count;
      this.setHeight(this.top, this.height(this.top) + count * this.averageHeight());
      return;
    }
    const head = this.end > 0 ? this.cards[count] : null;
    const anchor = head ?? (this.bottom.parentNode === this.container ? this.bottom : this.before());
    posts.forEach((post, index) => {
      const card = this.build(post);
      this.cards[index] = card;
      this.container.insertBefore(card, anchor);
    });
    this.end += count;
    this.place();
  }

  // After cards came in or a spacer came near: brings back what is near the
  // view and leaves out what is far from it.
  update() {
    if (!this.container.isConnected || this.posts.length === 0) return;
    const view = this.container.ownerDocument.defaultView;
    const height = view.innerHeight;
    let restored = false;
    if (this.first > 0 && this.top.getBoundingClientRect().bottom >= -RESTORE_MARGIN_PX) {
      this.restoreAbove();
      restored = true;
    }
    if (this.end < this.posts.length && this.bottom.getBoundingClientRect().top <= height + RESTORE_MARGIN_PX) {
      this.restoreBelow();
      restored = true;
    }
    this.trim(height);
    // A spacer still near the view after a page came back reports again
    // once the page is laid out.
    if (restored) this.lookAgain();
  }

  onSpacers(entries) {
    if (entries.some((entry) => entry.isIntersecting)) this.update();
  }

  lookAgain() {
    this.observer.unobserve(this.top);
    this.observer.unobserve(this.bottom);
    this.observer.observe(this.top);
    this.observer.observe(this.bottom);
  }

  restoreAbove() {
    const anchor = this.cards[this.first];
    const was = this.offsetOf(anchor);
    const from = Math.max(0, this.first - RESTORE_CHUNK);
    const fragment = this.container.ownerDocument.createDocumentFragment();
    for (let i = from; i < this.first; i++) {
      this.cards[i] = this.build(this.posts[i]);
      fragment.append(this.cards[i]);
    }
    anchor.before(fragment);
    this.first = from;
    if (this.first === 0) this.setHeight(this.top, 0);
    // The spacer gives up exactly the room the cards take, so the card the
    // reader sees stays where it was.
    this.holdPlace(anchor, was);
  }

  // Sets the top spacer's height so that `anchor` is back at `was` (its
  // offset in the feed before cards above it came or went).
  holdPlace(anchor, was) {
    if (this.first === 0 && this.height(this.top) === 0) return;
    this.top.hidden = false;
    this.setHeight(this.top, this.height(this.top) + was - this.offsetOf(anchor));
  }

  // Where an element stands in the feed. Taken against the feed's own top,
  // it does not change when the browser moves the scroll position to keep
  // what is seen in place as cards come and go above it.
  offsetOf(element) {
    return element.getBoundingClientRect().top - this.container.getBoundingClientRect().top;
  }

  restoreBelow() {
    const was = this.bottom.getBoundingClientRect().top;
    const to = Math.min(this.posts.length, this.end + RESTORE_CHUNK);
    const fragment = this.container.ownerDocument.createDocumentFragment();
    for (let i = this.end; i < to; i++) {
      this.cards[i] = this.build(this.posts[i]);
      fragment.append(this.cards[i]);
    }
    this.bottom.before(fragment);
    this.end = to;
    const grown = this.bottom.getBoundingClientRect().top - was;
    this.setHeight(this.bottom, this.end === this.posts.length ? 0 : this.height(this.bottom) - grown);
  }

  // Leaves out cards wholly farther than twice the restore margin from the
  // view, from the side with more of them, until the window is small enough.
  trim(height) {
    const far = 2 * RESTORE_MARGIN_PX;
    let above = this.first;
    while (this.end - above > this.maxCards && this.cards[above].getBoundingClientRect().bottom < -far) above += 1;
    if (above > this.first) {
      const keep = this.cards[above];
      const was = this.offsetOf(keep);
      this.leaveOut(this.first, above);
      this.first = above;
      this.holdPlace(keep, was);
    }
    let below = this.end;
    while (below - this.first > this.maxCards && this.cards[below - 1].getBoundingClientRect().top > height + far) below -= 1;
    if (below < this.end) {
      const was = this.bottom.getBoundingClientRect().top;
      this.leaveOut(below, this.end);
      this.end = below;
      this.setHeight(this.bottom, this.height(this.bottom) + (was - this.bottom.getBoundingClientRect().top));
    }
  }

  // Measures every card before removing any, so the page is laid out once.
  leaveOut(from, to) {
    const cards = this.cards.slice(from, to);
    for (const card of cards) this.measured.height += card.getBoundingClientRect().height;
    this.measured.count += cards.length;
    for (const [offset, card] of cards.entries()) {
      card.remove();
      this.drop(card);
      this.cards[from + offset] = null;
    }
  }

  averageHeight() {
    return this.measured.count ? this.measured.height / this.measured.count : 0;
  }

  height(spacer) {
    return parseFloat(spacer.style.height) || 0;
  }

  // A spacer of no height is not rendered, so it adds no gap to the feed.
  setHeight(spacer, px) {
    spacer.style.height = `${Math.max(0, px)}px`;
    spacer.hidden = px <= 0;
  }

  destroy() {
    this.observer.disconnect();
    this.top.remove();
    this.bottom.remove();
  }
}
