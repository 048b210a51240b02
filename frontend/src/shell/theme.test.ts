import { describe, expect, it } from 'vitest';
import { ACCENTS, type AccentMode } from '../stores/settingsStore';
import { editorTheme } from './theme';

describe('editor theme', () => {
  it('takes its primary colour from the accent setting, one colour per accent', () => {
    const colours = ACCENTS.map((a) => editorTheme(true, a.value).token?.colorPrimary);
    expect(new Set(colours).size).toBe(ACCENTS.length);
    expect(editorTheme(false, 'amber').token).toMatchObject({ colorPrimary: '#f5a524', colorBgContainer: '#fff' });
    expect(editorTheme(true, 'cyan' as AccentMode).token?.colorPrimary).toBe('#f5a524');
  });
});
