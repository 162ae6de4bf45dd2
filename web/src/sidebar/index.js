// Joins the sidebar downloads and history, mesh visualizer, database admin panel and guide to the main window page.
export function addSidebarComponents(components, context) {}
