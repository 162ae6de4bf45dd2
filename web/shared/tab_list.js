// A row of tabs as a screen reader and the keyboard know tabs: the list is a
// named tablist, each tab says which panel it shows and whether it is the
// selected one, Tab reaches only the selected tab, and the arrow keys, Home
// and End move between the tabs, showing each as they go. Shared by the main
// window page (Settings, the sidebar) and the community page (the feed).

// `tabs` are the list's buttons, each with the id of the panel it shows in
// `panelOf(tab)`; a tab is chosen by its own click handler, which the keys
// call as a click would.
export function makeTabList(list, tabs, { label, panelOf, vertical = false }) {
  list.setAttribute('role', 'tablist');
  list.setAttribute('aria-label', label);
  if (vertical) list.setAttribute('aria-orientation', 'vertical');
  for (const tab of tabs) {
    tab.setAttribute('role', 'tab');
    const panel = tab.ownerDocument.getElementById(panelOf(tab));
    tab.id ||= `${panelOf(tab)}-tab`;
    tab.setAttribute('aria-controls', panelOf(tab));
    if (panel) {
      panel.setAttribute('role', 'tabpanel');
      panel.setAttribute('aria-labelledby', tab.id);
    }
  }
  const [back, forward] = vertical ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  list.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const at = tabs.indexOf(event.target);
    if (at < 0) return;
    const to = { [back]: at - 1, [forward]: at + 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length];
    next.click();
    next.focus();
  });
}

// Marks `selected` as the list's chosen tab, the one Tab reaches.
export function markSelectedTab(tabs, selected) {
  for (const tab of tabs) {
    const on = tab === selected;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
  }
  // A panel that several tabs share is named by the one that shows it.
  const panel = selected?.ownerDocument.getElementById(selected.getAttribute('aria-controls'));
  panel?.setAttribute('aria-labelledby', selected.id);
}
