// Names are not unique and a peer may give its author any name, the reader's
// own included, so a record's author is told apart beside the name: the
// reader's own records carry the "you" mark, which no other author's record
// can (the store refuses a peer's record written under one of this copy's
// users), and every other author shows the start of its id, in full on hover.
export const AUTHOR_ID_SHOWN = 8;

export function authorMark(doc, authorId, currentUserId) {
  const mark = doc.createElement('span');
  const known = authorId !== undefined && authorId !== null;
  const own = known && currentUserId !== undefined && currentUserId !== null && String(authorId) === String(currentUserId);
  if (own) {
    mark.className = 'author-mark author-you';
    mark.textContent = 'you';
    return mark;
  }
  mark.className = 'author-mark author-id';
  if (known) {
    mark.textContent = `#${String(authorId).slice(0, AUTHOR_ID_SHOWN)}`;
    mark.title = `Author ${String(authorId)}`;
  }
  return mark;
}
