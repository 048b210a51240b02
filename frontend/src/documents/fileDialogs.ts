// The framework's file dialogs.
import { invoke } from '../bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The chosen paths; empty when the dialog was cancelled. */
export async function openFileDialog(options: OpenDialogOptions): Promise<string[]> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', { options });
  if (answer === null || answer === undefined) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p): p is string => typeof p === 'string' && p !== '');
}

/** The chosen path, or null when the dialog was cancelled. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invoke<string | null>('plugin:dialog|save', { options });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}
