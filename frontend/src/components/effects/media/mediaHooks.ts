// The timeline's clip-visibility regions, as the media panel reaches them (the timeline
// installs them; until then the layer's own flag answers). `params` are the layer's
// parameters as the edit about to be recorded leaves them: the region changes first, so the
// edit's history step holds it.
import type { Params } from '../paths';

export const mediaHooks: {
  setClipVisibility: (layerId: string, linked: boolean, params?: Params) => void;
  isClipVisibilityLinked: (layerId: string, params: Params) => boolean;
} = {
  setClipVisibility: () => {},
  isClipVisibilityLinked: (_id, p) => p.clipVisibilityLinked === true,
};
