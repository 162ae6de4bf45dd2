// Module resolution hook for the data-layer tests: a module imported with a
// "?fresh=N" query passes the same query on to the page modules it imports,
// so each scenario gets its own copies of the API layer and its singletons.
export async function resolve(specifier, context, nextResolve) {
  const result = await nextResolve(specifier, context);
  const parent = context.parentURL ? new URL(context.parentURL) : null;
  const fresh = parent?.searchParams.get('fresh');
  if (!fresh || !result.url.startsWith('file:')) return result;
  const url = new URL(result.url);
  if (!url.pathname.includes('/web/plinkor/') || url.searchParams.has('fresh')) return result;
  url.searchParams.set('fresh', fresh);
  return { ...result, url: url.href };
}
