// Joins the status bar, stealth mode, privacy dashboard, settings panel and import wizard to the main window page.
export function addPanelComponents(components, context) {}
