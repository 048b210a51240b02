// The guided tours: their order, the example each opens, and their steps.

export type TourId =
  | 'overview'
  | 'canvas'
  | 'layers'
  | 'masking'
  | 'keyframes'
  | 'animation'
  | 'live-performance'
  | 'audio-reactive-cymatic-sand';

export const TOUR_ORDER: readonly TourId[] = [
  'overview',
  'canvas',
  'layers',
  'masking',
  'keyframes',
  'animation',
  'live-performance',
  'audio-reactive-cymatic-sand',
];

export type Placement = 'top' | 'bottom' | 'left' | 'right';

export type TourShortcut = { label: string; commandId: string } | { label: string; accelerator: string };

export type TourView =
  | { kind: 'layer'; name?: string; effectType?: string; subEffectType?: string }
  | { kind: 'group' }
  | { kind: 'mask' }
  | { kind: 'keyframe' }
  | { kind: 'audio-driver' }
  | { kind: 'audio' }
  | { kind: 'output' };

export interface TourStep {
  targetId: string;
  title: string;
  description: string;
  placement: Placement;
  shortcuts?: TourShortcut[];
  view?: TourView;
}

export function isTourId(id: string): id is TourId {
  return (TOUR_ORDER as readonly string[]).includes(id);
}

export function nextTourOf(id: TourId): TourId | null {
  const i = TOUR_ORDER.indexOf(id);
  return i >= 0 && i + 1 < TOUR_ORDER.length ? TOUR_ORDER[i + 1] : null;
}

/** The example a tour opens when no project is open. */
export function exampleForTour(id: TourId): string {
  if (id === 'masking') return 'pixel-sort-bloom';
  if (id === 'keyframes') return 'chemical-feed';
  if (id === 'live-performance' || id === 'audio-reactive-cymatic-sand') return 'audio-reactive-cymatic-sand';
  return '3d-impasto-drift';
}

const cmd = (label: string, commandId: string): TourShortcut => ({ label, commandId });
const key = (label: string, accelerator: string): TourShortcut => ({ label, accelerator });
const step = (targetId: string, placement: Placement, title: string, description: string, extra: Partial<TourStep> = {}): TourStep => ({
  targetId,
  placement,
  title,
  description,
  ...extra,
});

export const TOURS: Record<TourId, TourStep[]> = {
  overview: [
    step('project-selector', 'bottom', 'Your project', 'Start a new project, open a saved one or save your work from here.', {
      shortcuts: [cmd('New', 'project.empty'), cmd('Open', 'project.open'), cmd('Save', 'project.save')],
    }),
    // Beside the box: the results open below it.
    step('effect-search', 'right', 'Find an effect', 'Type a few letters to search every effect, then press Enter to add it.', {
      shortcuts: [cmd('Search', 'effects.searchFocus')],
    }),
    step('preview-mode', 'bottom', 'Still, Video or Live', 'Still shows one frame, Video plays the timeline, Live renders as fast as it can for performance.', {
      shortcuts: [cmd('Cycle mode', 'animation.toggleMode')],
    }),
    step('sidebar-palette', 'right', 'Effect families', 'Each icon opens a family of effects. Pick one to add it as a new layer.'),
    step('effect-panel', 'left', 'Layer settings', 'The selected layer’s parameters live here. Drag a value to change it.'),
    step('layers-panel', 'right', 'Layers', 'Layers are processed in stack order. Drag to reorder, click the eye to hide.', {
      shortcuts: [cmd('Undo', 'edit.undo'), cmd('Redo', 'edit.redo')],
    }),
    step('canvas-area', 'top', 'Canvas', 'The result of the whole stack. Scroll to zoom, drag with Space held to pan.', {
      shortcuts: [key('Pan', 'Space')],
    }),
    step('timeline-panel', 'top', 'Timeline', 'Keyframes and animated regions of every parameter, with the transport controls.'),
    step('assets-tool', 'left', 'Assets', 'Images, videos and models you can drop onto the stack.'),
    step('presets-tool', 'left', 'Presets', 'Saved looks for effects: apply one or save your own.', { shortcuts: [cmd('Presets', 'app.presets')] }),
    step('stock-media-tool', 'left', 'Stock media', 'Search free photos and videos and bring them straight into the project.'),
    step('output-tools', 'left', 'Canvas output', 'Send the canvas to a second screen or a virtual camera.'),
    step('audio-tools', 'left', 'Audio', 'Add a soundtrack or a live input that effects can react to.'),
    step('project-selector', 'bottom', 'Export', 'When you are happy, export a still image or an animation.', {
      shortcuts: [cmd('Export image', 'project.export'), cmd('Export animation', 'animation.exportVideo')],
    }),
    step('settings-icon', 'right', 'Settings', 'Theme, quality, caching and your account.', { shortcuts: [cmd('Settings', 'app.settings')] }),
    step('help-icon', 'right', 'Help', 'Open the reference guide for anything you see.', { shortcuts: [cmd('User guide', 'app.help')] }),
  ],
  canvas: [
    step('canvas-area', 'top', 'The canvas', 'Everything the stack produces is drawn here at the chosen quality.'),
    step('canvas-zoom-in', 'top', 'Zoom in', 'Look closer at the details.', { shortcuts: [cmd('Zoom in', 'view.zoomIn')] }),
    step('canvas-zoom-out', 'top', 'Zoom out', 'Step back to see the whole picture.', { shortcuts: [cmd('Zoom out', 'view.zoomOut')] }),
    step('canvas-fit', 'top', 'Fit to screen', 'Bring the whole canvas back into view.', { shortcuts: [cmd('Fit', 'view.fitToScreen')] }),
    step('canvas-handles', 'top', 'Handles', 'Show or hide the on-canvas handles of the selected layer.'),
    step('canvas-area', 'top', 'Move and scale', 'Drag a handle to move, its corners to scale. Hold Shift to keep proportions.', {
      shortcuts: [key('Nudge', 'Arrow keys'), key('Nudge further', 'Shift+Arrow keys')],
    }),
    step('canvas-area', 'top', 'Pick by clicking', 'Click on the canvas to select the layer under the pointer.', {
      shortcuts: [key('Add to selection', 'Shift+Click'), key('Pick through', 'CmdOrCtrl+Click')],
    }),
    step('effect-panel', 'left', 'Exact values', 'Type exact positions and sizes in the layer’s settings.'),
    step('render-quality', 'top', 'Render quality', 'Lower the preview quality for speed; exports always render in full.'),
  ],
  layers: [
    step('layers-panel', 'right', 'The layer stack', 'Each layer takes the image below it and changes it.'),
    step('layer-row', 'right', 'Select a layer', 'Click a row to show its settings.', { shortcuts: [key('Add to selection', 'Shift+Click'), key('Toggle', 'CmdOrCtrl+Click')] }),
    step('layer-row', 'right', 'Reorder', 'Drag a row up or down to change the processing order.'),
    step('layer-row', 'right', 'Copy and duplicate', 'Duplicate a layer or copy it to another place in the stack.', {
      shortcuts: [cmd('Duplicate', 'edit.duplicate'), cmd('Copy', 'edit.copy'), cmd('Paste', 'edit.paste')],
    }),
    step('layer-visibility-toggle', 'right', 'Visibility', 'Hide a layer to compare the result with and without it.'),
    step('layer-row', 'right', 'Context menu', 'Right-click a row for grouping, masks and more.'),
    step('layer-row', 'right', 'Groups', 'Groups keep related layers together and blend as one.', { view: { kind: 'group' } }),
    step('group-self-contained', 'left', 'Self-contained groups', 'A self-contained group starts from a clean image instead of the layers below.', { view: { kind: 'group' } }),
    step('group-resolution-source', 'left', 'Group resolution', 'Choose which size a self-contained group renders at.', { view: { kind: 'group' } }),
    step('layer-blend-mode', 'left', 'Blend mode', 'How this layer mixes with the image below it.', { view: { kind: 'layer' } }),
    step('layer-opacity-value', 'left', 'Opacity', 'Fade the layer’s effect in or out.', { view: { kind: 'layer' } }),
    step('layer-channel-opacity', 'left', 'Channel opacity', 'Apply the layer to some colour channels only.', { view: { kind: 'layer' } }),
    step('layer-reset', 'left', 'Reset', 'Put every parameter of the layer back to its default.', { view: { kind: 'layer' } }),
    step('layer-delete', 'left', 'Delete', 'Remove the layer from the stack.', { view: { kind: 'layer' } }),
  ],
  masking: [
    step('layer-row', 'right', 'A masked layer', 'A mask decides where a layer’s effect shows.', { view: { kind: 'mask' } }),
    step('mask-source', 'left', 'Mask source', 'Start the mask from the image or from nothing.', { view: { kind: 'mask' } }),
    step('mask-interpretation', 'left', 'Luminance or alpha', 'Read the mask by its brightness or by its transparency.', { view: { kind: 'mask' } }),
    step('mask-invert', 'left', 'Invert', 'Swap the shown and hidden areas.', { view: { kind: 'mask' } }),
    step('sidebar-palette', 'right', 'Mask layers', 'Any effect can go inside a mask: gradients, shapes, selections.'),
    step('quick-mask-toggle', 'bottom', 'Quick mask', 'Tint the hidden areas on the canvas while you work.'),
    step('canvas-area', 'top', 'See the result', 'The effect now shows only where the mask lets it through.'),
    step('mask-folder-row', 'right', 'The mask folder', 'Fold the mask’s layers away when you are done.', { view: { kind: 'mask' } }),
  ],
  keyframes: [
    step('animation-timeline', 'top', 'The timeline', 'Every animated parameter has its own track here.'),
    step('parameter-keyframe', 'left', 'Add a keyframe', 'The diamond beside a parameter records its value at the playhead.', { view: { kind: 'layer' } }),
    step('effect-panel', 'left', 'Change the value', 'Move the playhead, change the value, and a new keyframe is made.', { view: { kind: 'layer' } }),
    step('layer-visibility-keyframe', 'right', 'Visibility keyframes', 'Switch a layer on and off over time.'),
    step('keyframe-editor', 'top', 'Keyframe editor', 'Select a keyframe to edit it exactly.', { view: { kind: 'keyframe' } }),
    step('keyframe-editor', 'top', 'Move keyframes', 'Drag keyframes along the track; Shift-click to take several.', {
      view: { kind: 'keyframe' },
      shortcuts: [key('Add to selection', 'Shift+Click')],
    }),
    step('keyframe-method', 'top', 'Interpolation', 'Choose how the value travels to the next keyframe.', { view: { kind: 'keyframe' } }),
    step('keyframe-time', 'top', 'Time', 'Type the keyframe’s exact time.', { view: { kind: 'keyframe' } }),
    step('keyframe-value', 'top', 'Value', 'Type the keyframe’s exact value.', { view: { kind: 'keyframe' } }),
    step('keyframe-curve', 'top', 'Curve', 'Shape the easing between keyframes.', { view: { kind: 'keyframe' } }),
    step('automation-visibility', 'top', 'Hide a keyframe', 'Switch the selected keyframes off without deleting them, and back on.', { view: { kind: 'keyframe' } }),
    step('automation-delete', 'top', 'Delete keyframes', 'Remove the selected keyframes from their track.', { view: { kind: 'keyframe' } }),
    step('parameter-keyframe', 'left', 'Undo anything', 'Every keyframe edit can be undone.', { shortcuts: [cmd('Undo', 'edit.undo'), cmd('Redo', 'edit.redo')] }),
  ],
  animation: [
    step('playback-start', 'top', 'Go to start', 'Jump back to the first frame.'),
    step('playback-previous', 'top', 'Step back', 'Go one frame back.'),
    step('playback-toggle', 'top', 'Play', 'Play or pause the animation.', { shortcuts: [key('Play / Pause', 'Space')] }),
    step('timeline-loop', 'top', 'Loop', 'Play around and around.'),
    step('preview-frame-cache', 'top', 'Frame cache', 'Render the frames once to play heavy stacks smoothly.'),
    step('frame-rate-value', 'top', 'Frame rate', 'Frames per second of the animation and its export.'),
    step('frame-step', 'top', 'Frame step', 'Render every second or third frame for a stepped look.'),
    step('duration-value', 'top', 'Duration', 'How long the animation lasts.'),
    step('drop-last-frame', 'top', 'Seamless loops', 'Leave out the last frame so a loop does not repeat a frame.'),
    step('audio-add-input', 'left', 'Add sound', 'Add a soundtrack to drive effects and export with the video.', {
      view: { kind: 'audio' },
      shortcuts: [cmd('Export animation', 'animation.exportVideo')],
    }),
  ],
  'live-performance': [
    step('preview-mode', 'bottom', 'Live mode', 'Live renders frames as fast as the machine allows.', { shortcuts: [cmd('Cycle mode', 'animation.toggleMode')] }),
    step('audio-input-menu', 'left', 'Audio input', 'Choose a microphone or line input to listen to.', { view: { kind: 'audio' } }),
    step('audio-input-level', 'left', 'Input level', 'Check that the input is loud enough.', { view: { kind: 'audio' } }),
    step('audio-tempo', 'left', 'Tempo', 'Follow the music’s beat, or tap it in.', { view: { kind: 'audio' } }),
    step('parameter-keyframe', 'left', 'Drive a parameter', 'Give a parameter an audio driver from its animation menu.'),
    step('audio-driver-mode', 'left', 'Driver mode', 'Direct follows the sound’s level; Motion keeps moving and lets the sound push it along.', { view: { kind: 'audio-driver' } }),
    step('audio-driver-gain', 'left', 'Driver gain', 'How strongly the sound moves the parameter.', { view: { kind: 'audio-driver' } }),
    step('playback-toggle', 'top', 'Go live', 'Start playback to perform.', { shortcuts: [key('Play / Pause', 'Space')] }),
    step('frame-rate-value', 'top', 'Frame rate', 'The rate the live output aims for.'),
    step('output-window', 'left', 'Output window', 'Show the canvas on a second screen or a projector.', { view: { kind: 'output' } }),
    step('output-hide-editor', 'left', 'Hide the editor', 'Keep the editor off the shared screen.', { view: { kind: 'output' } }),
    step('output-virtual-camera', 'left', 'Virtual camera', 'Send the canvas to video calls and streaming tools.', { view: { kind: 'output' } }),
    step('output-overlay', 'left', 'Overlay', 'Show performance figures over the output.', { view: { kind: 'output' } }),
  ],
  'audio-reactive-cymatic-sand': [
    step('layers-panel', 'right', 'Cymatic sand', 'This example turns sound into moving sand patterns.'),
    step('effect-panel', 'left', 'Particles', 'A particle layer scatters the grains.', { view: { kind: 'layer', effectType: 'particle' } }),
    step('keyframe-editor', 'top', 'Driven by sound', 'Audio drivers move the particles with the music.', { view: { kind: 'audio-driver' } }),
    step('effect-panel', 'left', 'Heat mirage', 'A warp shimmers the sand like hot air.', { view: { kind: 'layer', effectType: 'distortion', subEffectType: 'heat_mirage' } }),
    step('effect-panel', 'left', 'Optics', 'Lens effects give the image depth.', { view: { kind: 'layer', name: 'Wax Optics' } }),
    step('effect-panel', 'left', 'Spectral smear', 'Smears the colours along the beat.', { view: { kind: 'layer', effectType: 'distortion', subEffectType: 'spectral_smear' } }),
    step('audio-panel', 'left', 'The soundtrack', 'Swap in your own music and watch the sand follow it.', { view: { kind: 'audio' } }),
  ],
};
