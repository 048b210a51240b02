// Pointer steps on the items of a popup (a dropdown or context menu, a submenu, a select list, a
// popover) as a user takes them: after the popup's opening motion has ended.
//
// The opening motion first lays the items out in their final place, then shrinks them to nothing
// and grows them back (the popup carries a motion class such as "ant-slide-up-appear",
// "ant-slide-up-enter-active" or "ant-zoom-big-appear-prepare" meanwhile). On a loaded machine
// that first frame can hold long enough to look settled, and a click begun there can end after
// the items have shrunk away: no item gets it.

// A class of an opening (appear, enter) or closing (leave) motion step; the page functions below
// carry their own copy, as functions are sent to the page as text.
//   /-(appear|enter)(-(prepare|start|active))?$/

/** Waits until `item` is shown and no popup holding it is still opening; returns `item`. */
export async function settled(item) {
  for (;;) {
    const handle = await item.elementHandle();
    try {
      const state = await item.page().waitForFunction(
        (el) => {
          if (!el.isConnected) return 'detached';
          for (let e = el; e; e = e.parentElement) {
            for (const c of e.classList) if (/-(appear|enter)(-(prepare|start|active))?$/.test(c)) return false;
          }
          return 'settled';
        },
        handle,
        { polling: 'raf' },
      );
      if ((await state.jsonValue()) === 'settled') return item;
    } finally {
      await handle.dispose();
    }
    // The item was rendered anew while the popup opened: wait on the new one.
  }
}

/** Clicks `item` once the popup holding it has finished opening. */
export async function clickSettled(item, options) {
  await (await settled(item)).click(options);
}

/** Hovers `item` (a submenu's title, say) once the popup holding it has finished opening. */
export async function hoverSettled(item, options) {
  await (await settled(item)).hover(options);
}

/** Waits until every popup of the page is hidden and none is still opening or closing. */
export async function popupsGone(page) {
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('.ant-dropdown, .ant-dropdown-menu-submenu-popup, .ant-select-dropdown, .ant-popover, .ant-cascader-dropdown')].every(
        (p) => ![...p.classList].some((c) => /-(appear|enter|leave)(-(prepare|start|active))?$/.test(c)) && getComputedStyle(p).display === 'none',
      ),
    null,
    { polling: 'raf' },
  );
}
