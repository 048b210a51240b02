// The chrome's theme: dark or light panels, the accent colour chosen in the settings, and
// the 10 px tooltips.
import { theme as antTheme, type ThemeConfig } from 'antd';
import type { AccentMode } from '../stores/settingsStore';

export const ACCENT_COLORS: Record<AccentMode, string> = {
  amber: '#f5a524',
  sage: '#93c572',
  slate: '#5b7db1',
  lavender: '#b57edc',
  rose: '#e8638b',
};

export function accentColor(accent: AccentMode): string {
  return ACCENT_COLORS[accent] ?? ACCENT_COLORS.amber;
}

export function editorTheme(dark: boolean, accent: AccentMode): ThemeConfig {
  return {
    algorithm: dark ? antTheme.darkAlgorithm : antTheme.defaultAlgorithm,
    token: { colorBgContainer: dark ? '#1f1f1f' : '#fff', colorPrimary: accentColor(accent) },
    components: { Tooltip: { fontSize: 10 } },
  };
}
