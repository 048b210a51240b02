// The framework's file dialogs.
import { invoke } from '../bridge';
import { createLogger } from '../shell/logger';

const log = createLogger('quorvane::ui::documents');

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

// One file dialog of the page at a time. A request made while another is up (the second click
// of a double click, landing before the first chooser shows and takes the input) would put a
// second chooser up after or over it: it answers as cancelled instead, without asking the host.
let dialogUp = false;

async function oneAtATime<T>(command: string, options: object): Promise<T | null> {
  if (dialogUp) {
    log.info('file dialog not shown: another one is up', { command });
    return null;
  }
  dialogUp = true;
  try {
    return await invoke<T | null>(command, { options });
  } finally {
    dialogUp = false;
  }
}

/** The chosen paths; empty when the dialog was cancelled (or another one was up). */
export async function openFileDialog(options: OpenDialogOptions): Promise<string[]> {
  const answer = await oneAtATime<string | string[]>('plugin:dialog|open', options);
  if (answer === null || answer === undefined) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p): p is string => typeof p === 'string' && p !== '');
}

/** The chosen path, or null when the dialog was cancelled (or another one was up). */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await oneAtATime<string>('plugin:dialog|save', options);
  return typeof answer === 'string' && answer !== '' ? answer : null;
}
