// Card colours and titles, and the session record, without a page.
import assert from 'node:assert/strict';
import test from 'node:test';

import { GRADIENT_THEMES, GradientGenerator, hashString, hexToHSL, hslToHex } from '../../../../web/src/cards/gradient_generator.js';
import { domainOf, extractDomain, isZDomain } from '../../../../web/src/cards/card_titles.js';
import { svgOfDataUrl } from '../../../../web/src/cards/preview_image.js';

test('hashString is the signed 32-bit text hash, made positive', () => {
  const cases = [
    ['', 0],
    ['a', 97],
    ['ab', 97 * 31 + 98],
  ];
  // Long texts overflow 32 bits; a BigInt reference wraps them the same way.
  const reference = (text) => {
    let h = 0n;
    for (const c of text) h = BigInt.asIntN(32, h * 31n + BigInt(c.charCodeAt(0)));
    return Number(h < 0n ? -h : h);
  };
  for (const text of ['about:blank', 'https://www.example.org/a/long/path?q=1', 'zdomain://portal']) {
    cases.push([text, reference(text)]);
  }
  for (const [text, expected] of cases) assert.equal(hashString(text), expected, text);
  assert.equal(hashString('about:blank') % 10, 3);
});

test('cards get the theme of their address', () => {
  const gen = new GradientGenerator();
  assert.deepEqual(gen.generate('about:blank'), { from: '#8b5cf6', to: '#ec4899' });
  assert.deepEqual(gen.generate(''), GRADIENT_THEMES[0]);
  assert.equal(gen.toCSSGradient({ from: '#000000', to: '#ffffff' }), 'linear-gradient(135deg, #000000, #ffffff)');
  assert.equal(gen.toCSSGradient({ from: 'a', to: 'b' }, 90), 'linear-gradient(90deg, a, b)');
});

test('hex and HSL convert both ways', () => {
  const cases = [
    ['#ff0000', { h: 0, s: 100, l: 50 }],
    ['00FF00', { h: 120, s: 100, l: 50 }],
    ['#808080', { h: 0, s: 0, l: 50.19607843137255 }],
    ['#12345', { h: 0, s: 0, l: 0 }],
    ['red', { h: 0, s: 0, l: 0 }],
  ];
  for (const [hex, expected] of cases) assert.deepEqual(hexToHSL(hex), expected, hex);
  for (const hex of ['#ff6b9d', '#00d4aa', '#3b82f6', '#808080']) {
    const { h, s, l } = hexToHSL(hex);
    assert.equal(hslToHex(h, s, l), hex);
  }
  assert.equal(new GradientGenerator().generateComplementary('#ff0000').to, '#00ffff');
});

test('card titles', () => {
  const cases = [
    ['http://zsearch.z', 'Z: zsearch.z'],
    ['httz://Portal.Z/x', 'Z: portal.z'],
    // No host: the card shows its default title for the empty text.
    ['about:blank', ''],
    ['plinkor://feed', 'Plinkor'],
    ['neural://welcome', 'Synaptra'],
    ['oxmir://patterns', 'OXMIR'],
    ['marsh://wallet', 'Dunmarsh'],
    ['lattice://welcome', 'Lattice Web'],
    ['https://www.example.org/a', 'Example.org'],
    ['not an address', 'New Tab'],
  ];
  for (const [url, title] of cases) assert.equal(extractDomain(url), title, url);
});

test('name-system addresses', () => {
  const cases = [
    ['httzs://x', true],
    ['zsearch.z', true],
    ['zsearch.z/path', true],
    ['zsearch.z:80', true],
    ['https://shop.z?x=1', true],
    ['https://example.org', false],
    ['https://a.zz', false],
    ['http://', false],
  ];
  for (const [text, expected] of cases) assert.equal(isZDomain(text), expected, text);
  assert.equal(domainOf('https://www.example.org/x'), 'example.org');
  assert.equal(domainOf('garbage'), 'garbage');
});

test('the SVG text a data: address holds', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg">é</svg>';
  const cases = [
    [`data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`, svg],
    [`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`, svg],
    [`DATA:IMAGE/SVG+XML;BASE64,${Buffer.from(svg).toString('base64')}`, svg],
    ['data:image/svg+xml,', ''],
    // Not an SVG picture, or not one that decodes.
    ['data:image/png;base64,iVBORw0KGgo=', null],
    ['data:image/svg+xml;base64,***', null],
    [`data:image/svg+xml;base64,${Buffer.from([0xff, 0xfe]).toString('base64')}`, null],
    ['data:image/svg+xml,%E0%A4%A', null],
    ['blob:ovex://localhost/1', null],
    ['https://example.org/a.svg', null],
    [undefined, null],
  ];
  for (const [address, text] of cases) assert.equal(svgOfDataUrl(address), text, String(address));
});
