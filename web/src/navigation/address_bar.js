// Typed text to an address: a scheme when one is typed, a shortcut or a
// built-in destination as its suggestion offers it, a name-system scheme for
// ".z" names, the selected scheme for anything with a dot and for literal
// addresses without one, and a web search for words that are not an address.
import { WEB_SEARCH } from './search_engine.js';

export const SELECTABLE_SCHEMES = Object.freeze(['http', 'https', 'httz', 'httzs']);
// The example domain reserved for documentation (RFC 2606).
export const NEW_CARD_ADDRESS = 'https://example.com';

// Built-in destinations, offered when the lower-cased text contains the key
// and opened when the text is the key: [key, title, description, url, icon].
export const KEYWORDS = Object.freeze([
  ['status', 'System Status', 'Monitor mesh health and latency', 'system://status', '🛡️'],
  ['mesh', 'Lattice Mesh', 'View real-time network topology', 'system://mesh', '🌐'],
  ['build', 'ZApp Builder', 'Internal application development environment', 'internal://builder', '🛠️'],
  ['z3', 'Z3 Storage Settings', 'Manage manifestations and sharding', 'internal://builder#z3', '💾'],
  ['native', 'ZApp Builder', 'SDK native development environment', 'native.z', '📦'],
  ['store', 'ZApp Store', 'Browse decentralized ZApps', 'store.z', '🛍️'],
]);

// Searches by prefix: [prefix, label, target prefix, icon].
export const SHORTCUTS = Object.freeze([
  ['p/', 'Search Plinkor', 'plinkor://search?q=', '🌐'],
  ['o/', 'OXMIR Patterns', 'oxmir://patterns?q=', '🔮'],
  ['n/', 'Neural Search', 'neural://search?q=', '🧠'],
  ['z/', 'Lattice Search', 'httzs://search.z?q=', '⚛️'],
]);

export function endsAsZName(text) {
  return text.endsWith('.z') || text.includes('.z/');
}

// The shortcut the text starts with, and the address it leads to.
export function shortcutOf(text) {
  for (const [prefix, label, target, icon] of SHORTCUTS) {
    if (text.startsWith(prefix)) {
      const rest = text.slice(prefix.length);
      return { label, target, icon, rest, url: target + encodeURIComponent(rest) };
    }
  }
  return null;
}

// An address with no dot that is still one: an IPv6 literal, bracketed (with
// a port or a path, as in [::1]:8631/page) or bare, and localhost. The
// address it makes with the scheme, or null.
function literalAddress(text, scheme) {
  if (text.startsWith('[')) {
    const address = `${scheme}://${text}`;
    return URL.canParse(address) && new URL(address).hostname.startsWith('[') ? address : null;
  }
  if (text.includes(':') && URL.canParse(`${scheme}://[${text}]`)) return `${scheme}://[${text}]`;
  return /^localhost(:\d+)?([/?#]|$)/i.test(text) ? `${scheme}://${text}` : null;
}

// The address to open for the trimmed text and the scheme the selector shows
// afterwards. Only a scheme the user typed moves the selector: one the rules
// chose for a name, or a search, would otherwise become the scheme of every
// address typed after it. A shortcut, and a text that is a keyword, open what
// their suggestion offers; other words go to the same web search that the
// suggestions offer for them.
export function resolveAddress(text, selected) {
  if (text.includes('://')) {
    const typed = text.slice(0, text.indexOf('://'));
    return { address: text, scheme: SELECTABLE_SCHEMES.includes(typed) ? typed : selected };
  }
  const shortcut = shortcutOf(text);
  if (shortcut) return { address: shortcut.url, scheme: selected };
  const keyword = KEYWORDS.find(([key]) => key === text.toLowerCase());
  if (keyword) return resolveAddress(keyword[3], selected);
  if (endsAsZName(text)) {
    // A secure choice stays secure for a name-system name.
    const scheme = selected === 'https' || selected === 'httzs' ? 'httzs' : 'httz';
    return { address: `${scheme}://${text}`, scheme: selected };
  }
  if (text.includes('.')) return { address: `${selected}://${text}`, scheme: selected };
  const literal = literalAddress(text, selected);
  if (literal) return { address: literal, scheme: selected };
  return { address: WEB_SEARCH.url(text), scheme: selected };
}

const PROCESSING_MS = 1000;
export const INVALID_ADDRESS_TEXT = 'Invalid address';

// Enter in the address input and the new-card button. The default action of
// Enter is left alone. Text that makes no valid address makes no card (it
// could never load, and would count as a visit): the bar says so until the
// text changes.
export function setupAddressBar(app, { doc }) {
  const input = doc.getElementById('url-input');
  const select = doc.getElementById('protocol-select');
  const error = doc.createElement('span');
  error.id = 'address-error';
  error.setAttribute('role', 'alert');
  error.hidden = true;
  input?.after(error);
  const showError = (text) => {
    error.hidden = text === null;
    error.textContent = text === null ? '' : `⚠️ ${INVALID_ADDRESS_TEXT}`;
    error.title = text ?? '';
    input.classList.toggle('invalid-address', text !== null);
    if (text === null) input.removeAttribute('aria-invalid');
    else input.setAttribute('aria-invalid', 'true');
  };
  input?.addEventListener('input', () => showError(null));
  input?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    const text = input.value.trim();
    if (!text) return;
    const { address, scheme } = resolveAddress(text, select?.value ?? 'https');
    if (!URL.canParse(address)) {
      showError(`${INVALID_ADDRESS_TEXT}: ${address} is not a valid URL`);
      return;
    }
    showError(null);
    if (select && select.value !== scheme) select.value = scheme;
    app.rainbowEdges?.startProcessing('normal');
    app.deck.create(address);
    setTimeout(() => app.rainbowEdges?.stopProcessing(), PROCESSING_MS);
  });
  doc.getElementById('new-tab-btn')?.addEventListener('click', () => app.deck.create(NEW_CARD_ADDRESS));
}
