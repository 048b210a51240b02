import { describe, expect, it } from 'vitest';
import { SELECT_LIST_MAX_HEIGHT, selectPopupPlacement } from './SelectInput';

describe('selectPopupPlacement', () => {
  // button top and bottom, window height, list content height, search field height -> opens up, list height cap
  it.each([
    ['a long list in the middle of a tall window opens below', 300, 322, 1000, 600, 0, false, SELECT_LIST_MAX_HEIGHT],
    ['a short list that fits below the button stays below', 700, 722, 800, 60, 0, false, 70],
    ['the panel footer at the bottom of the window opens upwards', 744, 766, 800, 298, 0, true, SELECT_LIST_MAX_HEIGHT],
    ['a search field counts in the height that must fit', 730, 752, 800, 20, 30, true, SELECT_LIST_MAX_HEIGHT],
    ['too little room both ways takes the larger side above, shortened', 250, 272, 400, 600, 0, true, 242],
    ['too little room both ways takes the larger side below, shortened', 100, 122, 360, 600, 0, false, 230],
  ])('%s', (_name, top, bottom, height, content, search, up, cap) => {
    expect(selectPopupPlacement({ top, bottom }, height, content, search)).toEqual({ up, listMaxHeight: cap });
  });
});
