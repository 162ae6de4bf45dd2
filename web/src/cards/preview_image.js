// Card previews are small SVG documents. WebKit keeps every SVG it has decoded
// as an image for as long as the page lives, whatever address it came from
// (data: or blob:), and each one it keeps goes on costing work at every
// rendering update: a session that showed a thousand previews held a
// thousand and drew ever slower at rest. So an SVG preview is put into its
// card as SVG elements of the page's own, which go with the card's element;
// only a picture of another kind is shown as a background image.

const SVG_NS = 'http://www.w3.org/2000/svg';

// The text of an SVG picture that a data: address holds; null for any other
// address, another kind of picture, or one that does not decode.
export function svgOfDataUrl(address) {
  const match = /^data:image\/svg\+xml(?:;[^,;]*)*?(;base64)?,(.*)$/is.exec(String(address));
  if (!match) return null;
  const [, base64, body] = match;
  try {
    if (!base64) return decodeURIComponent(body);
    const bytes = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// Elements whose content would reach beyond the picture: scripts, style
// sheets (which would style the whole page), embedded documents and the
// animations that could set an attribute to anything.
const LEFT_OUT = 'script, style, foreignObject, iframe, object, embed, set, animate, animateMotion, animateTransform';

// The SVG of `text` as elements of `doc`, drawn to cover the box it is put
// in, centred; its ids are prefixed with `prefix`, so that two previews in
// one page each use their own gradients. Nothing of it runs: scripts,
// handlers and addresses to other documents are left out. Null when the text
// is not an SVG document.
export function previewElement(doc, text, prefix) {
  const parsed = new doc.defaultView.DOMParser().parseFromString(text, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.namespaceURI !== SVG_NS || root.localName !== 'svg') return null;
  if (parsed.getElementsByTagNameNS('*', 'parsererror').length > 0) return null;
  for (const element of [...root.querySelectorAll(LEFT_OUT)]) element.remove();
  // Every id, and every reference to one, is made the preview's own: a
  // reference to an id the picture does not have finds nothing in the page.
  // A reference to anything outside the picture is left out.
  const safePrefix = String(prefix).replace(/[^\w-]/g, '_');
  const own = (id) => `${safePrefix}-${id}`;
  for (const element of [root, ...root.querySelectorAll('*')]) {
    if (element.id) element.id = own(element.id);
    for (const attribute of [...element.attributes]) {
      if (/^on/i.test(attribute.localName)) {
        element.removeAttributeNode(attribute);
      } else if (attribute.localName === 'href') {
        if (attribute.value.startsWith('#')) attribute.value = `#${own(attribute.value.slice(1))}`;
        else element.removeAttributeNode(attribute);
      } else if (/url\(/i.test(attribute.value)) {
        attribute.value = attribute.value.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, (whole, quote, target) =>
          target.startsWith('#') ? `url(#${own(target.slice(1))})` : 'none',
        );
      }
    }
  }
  // Drawn to the box's size, as a background that covers it.
  const width = parseFloat(root.getAttribute('width'));
  const height = parseFloat(root.getAttribute('height'));
  if (!root.hasAttribute('viewBox') && width > 0 && height > 0) root.setAttribute('viewBox', `0 0 ${width} ${height}`);
  root.removeAttribute('width');
  root.removeAttribute('height');
  root.setAttribute('preserveAspectRatio', 'xMidYMid slice');
  root.setAttribute('aria-hidden', 'true');
  root.setAttribute('class', 'card-preview');
  return doc.importNode(root, true);
}

// The address each viewport shows its preview from.
const shownIn = new WeakMap();

// Shows `address` as the preview of the card whose viewport is `viewport`,
// in place of the one it showed. The same picture again is left as it is
// rather than drawn and faded in anew.
export function showPreview(viewport, address, prefix) {
  if (shownIn.get(viewport) === address) return;
  shownIn.set(viewport, address);
  const doc = viewport.ownerDocument;
  const text = svgOfDataUrl(address);
  const drawn = text === null ? null : previewElement(doc, text, prefix);
  viewport.querySelector(':scope > .card-preview')?.remove();
  if (drawn) {
    viewport.style.backgroundImage = '';
    viewport.prepend(drawn);
  } else {
    viewport.style.backgroundImage = `url(${JSON.stringify(String(address))})`;
  }
}
