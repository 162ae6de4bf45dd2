// What a card shows as its title, and the name-system test it relies on.

// True for an address of the name system: the two scheme prefixes, a ".z"
// ending, or a host that ends in ".z".
export function isZDomain(text) {
  const value = String(text ?? '');
  if (value.startsWith('httz://') || value.startsWith('httzs://')) return true;
  if (value.endsWith('.z') || value.includes('.z/') || value.includes('.z:')) return true;
  let host;
  if (value.includes('://')) {
    if (!URL.canParse(value)) return false;
    host = new URL(value).hostname;
  } else {
    host = value.split('/')[0].split(':')[0];
  }
  return host.endsWith('.z');
}

function zHost(url) {
  if (URL.canParse(url)) {
    const host = new URL(url).hostname;
    if (host) return host.toLowerCase();
  }
  const rest = url.includes('://') ? url.slice(url.indexOf('://') + 3) : url;
  return rest.split('/')[0].split(':')[0].toLowerCase();
}

const PROTOCOL_TITLES = [
  ['neural://', 'Synaptra'],
  ['oxmir://', 'OXMIR'],
  ['marsh://', 'Dunmarsh'],
  ['lattice://', 'Lattice Web'],
  ['plinkor://', 'Plinkor'],
];

export function extractDomain(url) {
  const text = String(url ?? '');
  if (isZDomain(text)) return `Z: ${zHost(text)}`;
  for (const [prefix, title] of PROTOCOL_TITLES) if (text.startsWith(prefix)) return title;
  if (!URL.canParse(text)) return 'New Tab';
  const host = new URL(text).hostname.replace('www.', '');
  return host ? host.charAt(0).toUpperCase() + host.slice(1) : '';
}

// The domain that groups cards: the host without its first "www.", or the
// whole text when it is no address.
export function domainOf(url) {
  const text = String(url ?? '');
  if (!URL.canParse(text)) return text;
  return new URL(text).hostname.replace('www.', '');
}
