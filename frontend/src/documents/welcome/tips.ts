// The workflow tips and the tip of the day, chosen by the UTC date.

export interface WorkflowTip {
  id: string;
  title: string;
  body: string;
  keywords: string[];
  shortcutAccelerators?: string[];
}

export const WORKFLOW_TIPS: WorkflowTip[] = [
  { id: 'scrub-numeric-values', title: 'Scrub numbers', body: 'Drag left or right on a numeric field to change its value without typing.', keywords: ['drag', 'number', 'value'] },
  { id: 'precision-ladder', title: 'Finer steps', body: 'Hold Shift while scrubbing for larger steps and Alt for smaller ones.', keywords: ['precision', 'modifier'], shortcutAccelerators: ['Shift', 'Alt'] },
  { id: 'scrub-sensitivity', title: 'Scrub sensitivity', body: 'Move the pointer further from the field while scrubbing to slow the change down.', keywords: ['scrub', 'speed'] },
  { id: 'cancel-number-scrub', title: 'Cancel a scrub', body: 'Press Escape while scrubbing to put the value back where it started.', keywords: ['cancel', 'undo'], shortcutAccelerators: ['Escape'] },
  { id: 'double-click-reset', title: 'Reset a control', body: 'Double-click a slider or a numeric field to return it to its default.', keywords: ['reset', 'default'] },
  { id: 'overflow-wrap', title: 'Values that wrap', body: 'Angles and hues wrap around when you scrub past their ends, so you can keep turning.', keywords: ['angle', 'hue'] },
  { id: 'horizontal-wheel', title: 'Horizontal wheel', body: 'Scroll sideways over a slider to nudge it without clicking.', keywords: ['wheel', 'trackpad'] },
  { id: 'layer-visibility-keyframes', title: 'Animate visibility', body: 'Layers can switch on and off over time with visibility keyframes in the timeline.', keywords: ['timeline', 'visibility'] },
  { id: 'mask-copy', title: 'Copy masks', body: 'Copy a mask from one layer and paste it onto another to reuse a selection.', keywords: ['mask', 'copy', 'paste'] },
  { id: 'name-layers', title: 'Name your layers', body: 'Double-click a layer name to rename it; clear names make big stacks easy to read.', keywords: ['layers', 'rename'] },
  { id: 'quick-mask-preview', title: 'Quick mask preview', body: 'Press Q to see the selected layer\'s mask laid over the canvas.', keywords: ['mask', 'preview'], shortcutAccelerators: ['Q'] },
  { id: 'view-up-to', title: 'Preview up to a layer', body: 'Press \\ to see the stack only up to the selected layer.', keywords: ['view', 'stack'], shortcutAccelerators: ['\\'] },
  { id: 'solo-layer', title: 'Solo a layer', body: 'Press I to see the selected layer on its own.', keywords: ['solo', 'view'], shortcutAccelerators: ['I'] },
  { id: 'on-canvas-handles', title: 'On-canvas handles', body: 'Drag the handles on the canvas to move and scale layers directly.', keywords: ['handles', 'transform'] },
  { id: 'group-before-branching', title: 'Group before branching', body: 'Group layers before trying a variation, so you can switch the whole branch at once.', keywords: ['group', 'variation'] },
  { id: 'save-presets', title: 'Save presets', body: 'Save a favourite combination of effects as a preset and add it to any project.', keywords: ['preset', 'reuse'], shortcutAccelerators: ['CmdOrCtrl+Shift+P'] },
  { id: 'examples-are-safe-copies', title: 'Examples are copies', body: 'Edit the example projects freely; saving asks for a place of your own.', keywords: ['examples', 'save'] },
  { id: 'base-video-timeline', title: 'Video timelines', body: 'Opening a video makes a timeline of its length, so effects can follow the clip.', keywords: ['video', 'timeline'] },
  { id: 'keyframe-menu', title: 'Keyframe menu', body: 'Right-click a parameter to add, remove or step between its keyframes.', keywords: ['keyframe', 'animation'] },
  { id: 'frame-step', title: 'Step frames', body: 'Step one frame at a time to check an animation exactly.', keywords: ['frame', 'playback'] },
  { id: 'preview-quality', title: 'Preview quality', body: 'Lower the preview quality while you explore, then render at full quality to check details.', keywords: ['quality', 'speed'], shortcutAccelerators: ['CmdOrCtrl+R'] },
  { id: 'canvas-size', title: 'Canvas size', body: 'Change the canvas size without scaling your layers from the Canvas menu.', keywords: ['canvas', 'size'], shortcutAccelerators: ['CmdOrCtrl+Alt+C'] },
  { id: 'audio-driver-bake', title: 'Audio drivers', body: 'Let an audio track drive parameters, then bake the motion into keyframes to edit it by hand.', keywords: ['audio', 'reactive'] },
];

export const TIP_KEY_PREFIX = 'quorvane-tip-of-day-v1';

export function tipKeyFor(date: Date): string {
  const y = date.getUTCFullYear();
  const m = String(date.getUTCMonth() + 1).padStart(2, '0');
  const d = String(date.getUTCDate()).padStart(2, '0');
  return `${TIP_KEY_PREFIX}:${y}-${m}-${d}`;
}

export function fnv1a32(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function seededTipIndex(key: string, count: number): number {
  if (!(count > 0)) throw new Error('seededTipIndex requires a positive tip count');
  let t = (fnv1a32(key) + 1831565813) | 0;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  const unit = ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  return Math.floor(unit * count);
}

export function tipOfTheDay(now: Date = new Date(), tips: WorkflowTip[] = WORKFLOW_TIPS): WorkflowTip {
  return tips[seededTipIndex(tipKeyFor(now), tips.length)];
}
