// Framework window commands of the editor window; every one is granted to "main".
import { invoke } from '../bridge';

export const minimizeWindow = () => invoke('plugin:window|minimize', { label: 'main' });
export const toggleMaximizeWindow = () => invoke('plugin:window|toggle_maximize', { label: 'main' });
export const closeWindow = () => invoke('plugin:window|close', { label: 'main' });
export const startDraggingWindow = () => invoke('plugin:window|start_dragging', { label: 'main' });
export const internalToggleMaximize = () => invoke('plugin:window|internal_toggle_maximize', { label: 'main' });
export const isWindowMaximized = () => invoke<boolean>('plugin:window|is_maximized', { label: 'main' });
export const isWindowFullscreen = () => invoke<boolean>('plugin:window|is_fullscreen', { label: 'main' });
