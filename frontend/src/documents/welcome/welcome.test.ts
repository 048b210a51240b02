import { describe, expect, it } from 'vitest';
import { displayProjectName, recentProjectsFrom } from '../recentStore';
import { seededTipIndex, tipKeyFor, tipOfTheDay, WORKFLOW_TIPS } from './tips';
import { timeSince } from './timeSince';

describe('tip of the day', () => {
  it('has the 23 tips', () => {
    expect(WORKFLOW_TIPS).toHaveLength(23);
    expect(new Set(WORKFLOW_TIPS.map((t) => t.id)).size).toBe(23);
  });

  it('is the same all UTC day and changes at UTC midnight', () => {
    const morning = tipOfTheDay(new Date('2026-12-19T00:00:00Z'));
    expect(tipOfTheDay(new Date('2026-12-19T23:59:59.999Z'))).toBe(morning);
    expect(tipKeyFor(new Date('2026-12-19T23:59:59Z'))).toBe('quorvane-tip-of-day-v1:2026-12-19');
    expect(tipKeyFor(new Date('2026-12-20T00:00:00Z'))).toBe('quorvane-tip-of-day-v1:2026-12-20');
    const days = Array.from({ length: 30 }, (_, i) => seededTipIndex(tipKeyFor(new Date(Date.UTC(2026, 0, 1 + i))), 23));
    expect(new Set(days).size).toBeGreaterThan(5);
    expect(days.every((i) => i >= 0 && i < 23)).toBe(true);
  });

  it('fails without tips', () => {
    expect(() => seededTipIndex('x', 0)).toThrow('seededTipIndex requires a positive tip count');
  });
});

describe('recent projects', () => {
  it.each([
    ['Shot.QVANE', 'Shot'],
    ['Shot.qvane', 'Shot'],
    ['.qvane', '.qvane'],
    ['Shot', 'Shot'],
  ])('%s shows as %s', (name, shown) => {
    expect(displayProjectName(name)).toBe(shown);
  });

  it('keeps only projects', () => {
    const list = recentProjectsFrom([
      { path: '/a.png', name: 'a.png' },
      { path: '/b.qvane', name: 'b.qvane', kind: 'project', last_opened: 5, width: 4, height: 3 },
    ]);
    expect(list).toEqual([{ path: '/b.qvane', name: 'b', thumbnail: null, lastOpened: 5, width: 4, height: 3, kind: 'project' }]);
  });

  const now = Date.UTC(2026, 11, 19, 12) ;
  it.each([
    [null, 'Unknown'],
    [now / 1000 - 30, 'Just now'],
    [now / 1000 - 60, '1 minute ago'],
    [now / 1000 - 150, '2 minutes ago'],
    [now / 1000 - 90 * 60, '1 hour ago'],
    [now / 1000 - 36 * 3600, 'Yesterday'],
    [now / 1000 - 3 * 86400, '3 days ago'],
  ])('opened at %s reads %s', (at, text) => {
    expect(timeSince(at, now)).toBe(text);
  });
});
