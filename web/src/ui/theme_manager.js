// Dark, light or the platform's choice, kept in local storage.
export const THEME_KEY = 'ovex_theme';
const THEMES = ['dark', 'light', 'auto'];

export class ThemeManager {
  constructor({ storage = localStorage, win = window, logger = console } = {}) {
    this.storage = storage;
    this.win = win;
    this.logger = logger;
    const stored = this.read();
    this.theme = THEMES.includes(stored) ? stored : 'dark';
    this.media = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
    this.media?.addEventListener?.('change', () => {
      if (this.theme === 'auto') this.apply();
    });
    this.apply();
  }

  read() {
    try {
      return this.storage.getItem(THEME_KEY);
    } catch {
      return null;
    }
  }

  effective() {
    if (this.theme !== 'auto') return this.theme;
    return this.media && !this.media.matches ? 'light' : 'dark';
  }

  apply() {
    const theme = this.effective();
    const root = this.win.document.documentElement;
    root.classList.remove('theme-light', 'theme-dark');
    root.classList.add(`theme-${theme}`);
    const meta = this.win.document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', theme === 'dark' ? '#0f0c29' : '#ffffff');
    this.win.dispatchEvent(new CustomEvent('theme-changed', { detail: { theme } }));
  }

  setTheme(theme) {
    this.theme = THEMES.includes(theme) ? theme : 'dark';
    try {
      this.storage.setItem(THEME_KEY, this.theme);
    } catch (error) {
      this.logger.warn('[ThemeManager] Failed to store theme:', error);
    }
    this.apply();
    this.logger.log(`[ThemeManager] Theme set to: ${this.theme}`);
  }

  getTheme() {
    return this.theme;
  }

  toggle() {
    this.setTheme(this.effective() === 'dark' ? 'light' : 'dark');
  }
}
