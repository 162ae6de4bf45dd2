// Without WebKit's compositor (software GL, where the shell turns it off)
// backdrop blur is not drawn, and a glass panel would let what lies behind it
// show through. The shell tells the page which it is; the style sheet then
// gives the glass surfaces opaque backgrounds.
export const NO_BLUR_CLASS = 'no-backdrop-blur';

export function markBlurSupport(doc = document, internals = doc.defaultView?.__OVEX_INTERNALS__) {
  doc.documentElement.classList.toggle(NO_BLUR_CLASS, internals?.compositing === false);
}
