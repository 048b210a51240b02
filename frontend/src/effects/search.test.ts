import { describe, expect, it } from 'vitest';
import { FLAT_LEAVES } from './catalogue';
import { browserMenu, searchEffects, wordMatches } from './search';

const labels = (q: string, animation = false) => searchEffects(q, animation).map((r) => r.option.label);

describe('effect search', () => {
  it('ranks "blur": the label itself, then labels with the word, then description and keyword finds', () => {
    const results = searchEffects('blur', false);
    expect(results[0].option.label).toBe('Blur');
    expect(results[0].pathLabel).toBe('Layer > Filter > Blur');
    const ranks = results.map((r) => r.rank);
    expect([...ranks].sort((a, b) => a - b)).toEqual(ranks);
    const withWord = results.filter((r) => r.rank <= 2).map((r) => r.option.label);
    expect(withWord).toEqual(['Blur', 'Gaussian Blur', 'Box Blur', 'Motion Blur', 'Zoom Blur', 'Spin Blur', 'Tilt-Shift Blur']);
    expect(results.some((r) => r.rank === 4 && r.option.label === 'Bokeh')).toBe(true);
  });

  it.each([
    ['lur', 'Gaussian Blur', true],
    ['Exposure', 'Image Adjustments', true],
    ['aussi', 'Gaussian Blur', false],
    ['rgb tear', 'Spectral Tear', true],
    ['frame echo', 'Frame Echo', false],
  ])('"%s" finds %s: %s (still mode)', (q, label, found) => {
    expect(labels(q).includes(label)).toBe(found);
  });

  it('finds nothing for a five-letter fragment from the middle of a word', () => {
    expect(labels('aussi')).toEqual([]);
  });

  it('offers temporal entries only in animation mode; never hidden entries or collections', () => {
    expect(labels('frame echo', true)).toContain('Frame Echo');
    expect(labels('block mosh')).not.toContain('Block Mosh');
    expect(searchEffects('invert', false).every((r) => !r.option.collection)).toBe(true);
  });

  it('cuts results at 80', () => {
    expect(searchEffects('e', true).length).toBe(80);
  });

  it.each([
    ['blur', 'Gaussian Blur', true],
    ['gau', 'Gaussian Blur', true],
    ['ssian', 'Gaussian Blur', false],
    ['lur', 'Gaussian Blur', true],
    ['lens', 'soft lens blur', true],
  ])('word %s against %s is %s', (w, text, expected) => {
    expect(wordMatches(w, text)).toBe(expected);
  });
});

describe('browser menu', () => {
  it('shows disabled placeholders for empty collections and lists favourites in stored order', () => {
    const empty = browserMenu(false, [], []);
    expect(empty[0].children).toEqual([expect.objectContaining({ label: 'No favorites', disabled: true })]);
    expect(empty[1].children).toEqual([expect.objectContaining({ label: 'No recently used effects', disabled: true })]);
    expect(empty.map((o) => o.label)).not.toContain('Temporal');
    const menu = browserMenu(false, ['filter.invert', 'filter.blur'], []);
    expect(menu[0].children!.map((o) => [o.label, o.value])).toEqual([
      ['Invert', 'collection::favorites::filter.invert'],
      ['Blur', 'collection::favorites::filter.blur'],
    ]);
  });

  it('gives option values by family and folder path', () => {
    const layer = browserMenu(false, [], []).find((o) => o.value === 'category::layer')!;
    const filter = layer.children!.find((o) => o.label === 'Filter')!;
    expect(filter.value).toBe('sub::layer::filter');
    const blur = filter.children![0];
    expect(blur.value).toBe('sub::layer::filter::blur');
    expect(blur.children![1].value).toBe('effect::layer::filter::blur::filter.gaussian_blur');
    expect(blur.children![1].entryLabel).toBe('Blur');
    expect(FLAT_LEAVES.length).toBe(204);
  });
});
