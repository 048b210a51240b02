// The release history shown on the welcome screen.

export type ChangeType = 'added' | 'improved' | 'fixed' | 'release';

export type ReleaseChange = { type: ChangeType; text: string } | { category: string; title: string; text: string };

export interface Release {
  id: string;
  version: string;
  label: string;
  date: string;
  dateLabel: string;
  title: string;
  summary: string;
  changes: ReleaseChange[];
}

export const CHANGE_TYPE_LABEL: Record<ChangeType, string> = {
  added: 'Added',
  improved: 'Improved',
  fixed: 'Fixed',
  release: 'Release',
};

export const RELEASES: Release[] = [
  {
    id: 'v1.4.3',
    version: '1.4.3',
    label: 'v1.4.3',
    date: '2026-12-01',
    dateLabel: 'December 2026',
    title: 'Documents everywhere',
    summary: 'Drop files onto the window, reopen recent projects from the start screen and repair moved media.',
    changes: [
      { category: 'Documents', title: 'Missing media', text: 'Locate a moved source and keep your composition.' },
      { type: 'added', text: 'Drop images, videos, LUTs and models onto the window.' },
      { type: 'improved', text: 'Recent projects show a thumbnail and when you last opened them.' },
      { type: 'fixed', text: 'Edits made while a project saves stay marked as unsaved.' },
    ],
  },
  {
    id: 'v1.4.0',
    version: '1.4.0',
    label: 'v1.4.0',
    date: '2026-10-15',
    dateLabel: 'October 2026',
    title: 'Live and timeline',
    summary: 'Video and live modes share one timeline, with audio-reactive drivers.',
    changes: [
      { type: 'added', text: 'Live mode with an output window.' },
      { type: 'improved', text: 'Faster preview renders on large stacks.' },
    ],
  },
];
