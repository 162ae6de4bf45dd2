// A list of items of which one is chosen, as a group of radio buttons that
// the keyboard works as the platform's do: Tab reaches the chosen item, the
// arrow keys choose the next or previous one, Space and Enter the focused one.

// `items` are the elements of `group`; `chosen` the index of the chosen one
// (-1 for none); `choose(index)` is told of every choice, by click or key.
export function radioItems(group, items, chosen, choose) {
  group.setAttribute('role', 'radiogroup');
  items.forEach((item, index) => {
    item.setAttribute('role', 'radio');
    item.setAttribute('aria-checked', String(index === chosen));
    item.tabIndex = index === chosen || (chosen < 0 && index === 0) ? 0 : -1;
    item.addEventListener('click', () => choose(index));
    item.addEventListener('keydown', (event) => {
      const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
      if (step) {
        event.preventDefault();
        const next = (index + step + items.length) % items.length;
        choose(next);
        if (items[next].isConnected) items[next].focus();
      } else if (event.key === ' ' || event.key === 'Enter') {
        event.preventDefault();
        choose(index);
      }
    });
  });
}

// Marks the chosen item among `items` after a choice that drew nothing anew.
export function markChosen(items, chosen) {
  items.forEach((item, index) => {
    item.setAttribute('aria-checked', String(index === chosen));
    item.tabIndex = index === chosen ? 0 : -1;
  });
}
