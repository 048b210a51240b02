// The canvas colours by the settings' canvas mode (background, grid, checker cells).
import type { SettingsState } from '../stores/settingsStore';

export interface CanvasColors {
  background: string;
  grid: string;
  checkerA: string;
  checkerB: string;
}

const DARK: CanvasColors = { background: '#000000', grid: '#1a1a1a', checkerA: '#222222', checkerB: '#2a2a2a' };
// The light theme's layout background and tertiary fill.
const LIGHT_LAYOUT = '#f5f5f5';
const LIGHT_FILL = 'rgba(0, 0, 0, 0.04)';
const LIGHT: CanvasColors = { background: LIGHT_LAYOUT, grid: LIGHT_FILL, checkerA: '#ffffff', checkerB: '#e0e0e0' };

export function canvasColors(
  settings: Pick<SettingsState, 'canvasMode' | 'canvasBackgroundCustom' | 'canvasGridCustom'>,
  darkTheme: boolean,
): CanvasColors {
  const theme = darkTheme ? DARK : LIGHT;
  switch (settings.canvasMode) {
    case 'dark':
      return DARK;
    case 'light':
      return LIGHT;
    case 'custom':
      return { ...theme, background: settings.canvasBackgroundCustom, grid: settings.canvasGridCustom };
    default:
      return theme;
  }
}

export function isDarkTheme(themeMode: string): boolean {
  if (themeMode === 'system') {
    return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)').matches : true;
  }
  return themeMode !== 'light';
}
