// Suggestions under the address input while the user types: built-in
// destinations by keyword, a name-system resolution, shortcut searches, a
// pattern extraction and a web search.
import { el } from '../ui/dom.js';
import { KEYWORDS, endsAsZName, resolveAddress, shortcutOf } from './address_bar.js';
import { CardWindowCover } from './card_windows.js';
import { WEB_SEARCH } from './search_engine.js';

const MAX_LIST_FOR_EXTRACTION = 5;
const MAX_LIST_FOR_SEARCH = 3;

// The web search is named by the engine it goes to.
export function generateSuggestions(text, { webSearch = WEB_SEARCH } = {}) {
  const lower = text.toLowerCase();
  const list = [];
  for (const [key, title, description, url, icon] of KEYWORDS) {
    if (lower.includes(key)) list.push({ title, description, url, icon, type: 'protocol' });
  }
  if (endsAsZName(text)) {
    list.push({
      title: `Resolve ${text} via HTTZ`,
      description: 'Lattice evolution of HTTP',
      url: `httz://${text}`,
      icon: '⚛️',
      type: 'lattice',
    });
  }
  const shortcut = shortcutOf(text);
  if (shortcut) {
    list.push({
      title: `${shortcut.label}: ${shortcut.rest}`,
      description: `Redirecting to ${shortcut.target}`,
      url: shortcut.url,
      icon: shortcut.icon,
      type: 'protocol',
    });
  }
  if (lower.length > 3 && list.length < MAX_LIST_FOR_EXTRACTION) {
    list.push({
      title: `Extract patterns from "${text}"`,
      description: 'Oxmir Intelligence Analysis',
      url: `oxmir://extract?data=${encodeURIComponent(text)}`,
      icon: '✨',
      type: 'protocol',
    });
  }
  if (!text.startsWith('http') && !text.startsWith('httz') && !text.includes('.') && list.length < MAX_LIST_FOR_SEARCH) {
    list.push({
      title: `Search for "${text}"`,
      description: `Using ${webSearch.name}`,
      url: webSearch.url(text),
      icon: '🔍',
      type: 'search',
    });
  }
  return list;
}

// The list as it is shown: the suggestion that Enter opens comes first,
// marked `enter`, so that the first line always says what Enter does. A
// suggestion opens through the same rules as typed text, so it is the one
// whose address those rules make the same. When none is, the address itself
// leads the list; text that makes no valid address (Enter says so) marks none.
export function withEnterFirst(text, selected, list) {
  const { address } = resolveAddress(text, selected);
  const opens = (s) => resolveAddress(s.url, selected).address === address;
  const index = list.findIndex(opens);
  if (index >= 0) return [{ ...list[index], enter: true }, ...list.filter((_, i) => i !== index)];
  if (!URL.canParse(address)) return list;
  return [{ title: `Open ${address}`, description: 'Open this address as a card', url: address, icon: '↵', type: 'address', enter: true }, ...list];
}

export class Omnibox {
  constructor(input, { doc, webSearch, app = () => null, cardWindows = new CardWindowCover(app) } = {}) {
    this.input = input;
    this.cardWindows = cardWindows;
    this.doc = doc ?? input.ownerDocument;
    this.webSearch = webSearch;
    // A list box that the input controls: the arrow keys move the active
    // suggestion, which a screen reader follows through the input's active
    // descendant, and Enter opens it.
    this.list = el('div', {
      id: 'omnibox-suggestions',
      className: 'omnibox-suggestions glass-strong',
      attrs: { role: 'listbox', 'aria-label': 'Suggestions' },
    });
    this.list.hidden = true;
    this.suggestions = [];
    this.active = -1;
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', this.list.id);
    input.setAttribute('aria-expanded', 'false');
    input.parentElement.append(this.list);
    input.addEventListener('input', () => this.handleInput());
    // Captured, so that an Enter on a chosen suggestion is the suggestion's
    // before the address bar reads the typed text.
    input.addEventListener('keydown', (event) => this.handleKeydown(event), true);
    // Captured: the canvas keeps its own presses from bubbling up.
    this.doc.addEventListener(
      'mousedown',
      (event) => {
        if (this.list.contains(event.target) || this.input.contains(event.target)) return;
        this.close();
      },
      true,
    );
  }

  handleInput() {
    const text = this.input.value.trim();
    if (!text) {
      this.close();
      return;
    }
    const selected = this.doc.getElementById('protocol-select')?.value ?? 'https';
    this.showSuggestions(withEnterFirst(text, selected, this.generateSuggestions(text)));
  }

  handleKeydown(event) {
    const open = !this.list.hidden && this.suggestions.length > 0;
    if (open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      const count = this.suggestions.length;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.setActive(this.active < 0 && step < 0 ? count - 1 : (this.active + step + count) % count);
      return;
    }
    if (event.key === 'Enter' && open && this.active >= 0) {
      event.preventDefault();
      event.stopImmediatePropagation();
      this.choose(this.suggestions[this.active]);
      return;
    }
    if (event.key === 'Escape' || event.key === 'Enter') this.close();
  }

  setActive(index) {
    this.active = index;
    const items = [...this.list.children];
    items.forEach((item, i) => {
      item.setAttribute('aria-selected', String(i === index));
      item.classList.toggle('active', i === index);
    });
    if (index >= 0) {
      this.input.setAttribute('aria-activedescendant', items[index].id);
      items[index].scrollIntoView?.({ block: 'nearest' });
    } else {
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  generateSuggestions(text) {
    return generateSuggestions(text, this.webSearch ? { webSearch: this.webSearch } : {});
  }

  showSuggestions(list) {
    if (list.length === 0) {
      this.close();
      return;
    }
    const items = list.map((suggestion, index) => {
      const enter = suggestion.enter ? ' suggestion-enter' : '';
      const item = el('div', {
        id: `omnibox-suggestion-${index}`,
        className: `suggestion-item suggestion-${suggestion.type}${enter}`,
        attrs: { role: 'option', 'aria-selected': 'false' },
      }, [
        el('span', { className: 'suggestion-icon', text: suggestion.icon }),
        el('div', { className: 'suggestion-text' }, [
          el('div', { className: 'suggestion-title', text: suggestion.title }),
          el('div', { className: 'suggestion-description', text: suggestion.description }),
        ]),
        ...(suggestion.enter ? [el('span', { className: 'suggestion-key', text: '↵ Enter' })] : []),
      ]);
      // A press would otherwise take the focus away before the click lands.
      item.addEventListener('mousedown', (event) => event.preventDefault());
      item.addEventListener('click', () => this.choose(suggestion));
      return item;
    });
    this.list.replaceChildren(...items);
    this.suggestions = list;
    this.setActive(-1);
    this.input.setAttribute('aria-expanded', 'true');
    this.list.style.left = `${this.input.offsetLeft}px`;
    this.list.style.width = `${this.input.offsetWidth}px`;
    this.cardWindows.cover(this);
    this.list.hidden = false;
  }

  // The chosen address goes through the same rules as typed text.
  choose(suggestion) {
    this.setActive(-1);
    this.input.value = suggestion.url;
    const view = this.doc.defaultView;
    this.input.dispatchEvent(new view.KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
    this.close();
  }

  close() {
    this.cardWindows.uncover(this);
    this.list.hidden = true;
    this.list.replaceChildren();
    this.suggestions = [];
    this.setActive(-1);
    this.input.setAttribute('aria-expanded', 'false');
  }
}
