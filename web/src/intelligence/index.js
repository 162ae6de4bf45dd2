// Joins the intelligence suite and glyph flow language to the main window page.
export function addIntelligenceComponents(components, context) {}
