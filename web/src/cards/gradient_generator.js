// Colour pairs for cards, chosen from the card's address so that a site keeps
// its colours from one run to the next.

export const GRADIENT_THEMES = [
  { from: '#ff6b9d', to: '#00d4aa' },
  { from: '#4ade80', to: '#3b82f6' },
  { from: '#f59e0b', to: '#ef4444' },
  { from: '#8b5cf6', to: '#ec4899' },
  { from: '#06b6d4', to: '#8b5cf6' },
  { from: '#10b981', to: '#f59e0b' },
  { from: '#f43f5e', to: '#8b5cf6' },
  { from: '#14b8a6', to: '#06b6d4' },
  { from: '#a855f7', to: '#ec4899' },
  { from: '#0ea5e9', to: '#6366f1' },
];

// h = h * 31 + c over the UTF-16 code units in signed 32-bit arithmetic, then
// the absolute value.
export function hashString(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 32 - h + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export function hexToHSL(hex) {
  const match = /^#?([0-9a-f]{6})$/i.exec(String(hex));
  if (!match) return { h: 0, s: 0, l: 0 };
  const value = parseInt(match[1], 16);
  const r = ((value >> 16) & 255) / 255;
  const g = ((value >> 8) & 255) / 255;
  const b = (value & 255) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return { h, s: s * 100, l: l * 100 };
}

export function hslToHex(h, s, l) {
  const hue = (((h % 360) + 360) % 360) / 360;
  const sat = s / 100;
  const light = l / 100;
  const channel = (t) => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    const q = light < 0.5 ? light * (1 + sat) : light + sat - light * sat;
    const p = 2 * light - q;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  const [r, g, b] =
    sat === 0 ? [light, light, light] : [channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)];
  const hex = (v) =>
    Math.round(v * 255)
      .toString(16)
      .padStart(2, '0');
  return `#${hex(r)}${hex(g)}${hex(b)}`;
}

export class GradientGenerator {
  constructor(random = Math.random) {
    this.random = random;
  }

  hashString(text) {
    return hashString(text);
  }

  generate(text) {
    return { ...GRADIENT_THEMES[hashString(String(text ?? '')) % GRADIENT_THEMES.length] };
  }

  generateRandom() {
    return { ...GRADIENT_THEMES[Math.floor(this.random() * GRADIENT_THEMES.length)] };
  }

  generateComplementary(hex) {
    const { h, s, l } = hexToHSL(hex);
    return { from: hex, to: hslToHex(h + 180, s, l) };
  }

  generateAnalogous(hex) {
    const { h, s, l } = hexToHSL(hex);
    return [-30, 0, 30].map((turn) => ({ from: hex, to: hslToHex(h + turn, s, l) }));
  }

  toCSSGradient(gradient, angle = 135) {
    return `linear-gradient(${angle}deg, ${gradient.from}, ${gradient.to})`;
  }

  hexToHSL(hex) {
    return hexToHSL(hex);
  }

  hslToHex(h, s, l) {
    return hslToHex(h, s, l);
  }
}
