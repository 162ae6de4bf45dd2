// A row of tabs as a screen reader and the keyboard know tabs: the list is a
// named tablist, each tab says which panel it shows and whether it is the
// selected one, Tab reaches only the selected tab, and the arrow keys, Home
// and End move between the tabs, showing each as they go. Shared by the main
// window page (Settings, the sidebar) and the community page (the feed, a
// community's and a profile's views).

// The panel each tab shows, kept for marking the selected tab: a panel may
// not be in the document yet when its tabs are made.
const panels = new WeakMap();

// `tabs` are the list's buttons, each showing the panel element `panelOf(tab)`
// (several tabs may share one); a tab is chosen by its own click handler,
// which the keys call as a click would.
export function makeTabList(list, tabs, { label, panelOf, vertical = false }) {
  list.setAttribute('role', 'tablist');
  list.setAttribute('aria-label', label);
  if (vertical) list.setAttribute('aria-orientation', 'vertical');
  tabs.forEach((tab, index) => {
    const panel = panelOf(tab);
    tab.setAttribute('role', 'tab');
    if (!panel) return;
    panel.id ||= `${list.id || label.replace(/\W+/g, '-').toLowerCase()}-panel-${index}`;
    tab.id ||= `${panel.id}-tab-${index}`;
    tab.setAttribute('aria-controls', panel.id);
    panel.setAttribute('role', 'tabpanel');
    panels.set(tab, panel);
  });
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
    // A view that draws itself anew on a change of tab has new tabs by now.
    (next.isConnected ? next : list.ownerDocument.getElementById(next.id))?.focus();
  });
}

// Marks `selected` as the list's chosen tab, the one Tab reaches; its panel
// is named by it.
export function markSelectedTab(tabs, selected) {
  for (const tab of tabs) {
    const on = tab === selected;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
  }
  if (selected) panels.get(selected)?.setAttribute('aria-labelledby', selected.id);
}
