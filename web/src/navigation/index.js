// Joins the address bar, suggestions, name resolver, protocol views and bottom bar to the main window page.
export function addNavigationComponents(components, context) {}
