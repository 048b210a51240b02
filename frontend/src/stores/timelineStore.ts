// The project timeline is kept by the animation store; this name stays for its readers.
export { useAnimationStore as useTimelineStore } from '../timeline/animationStore';
export type { PreviewMode } from '../timeline/types';
