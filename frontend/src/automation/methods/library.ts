// Library methods: preset files in and out through the preset store.
import { usePresetStore } from '../../library/presets/presetStore';
import type { Params, RequestContext } from '../requests';
import { checkedStoreCall, exportPath, requiredIds, requiredText, type MethodGroup } from './shared';

const presets = usePresetStore;

export const libraryMethods: MethodGroup = {
  import_presets: async (p: Params) => {
    const path = requiredText(p, 'path');
    presets.setState({ error: null });
    const imported = await checkedStoreCall(() => presets.getState().importFromFile(path), () => presets.getState().error);
    return { presets: structuredClone(imported) };
  },
  export_presets: async (p: Params, ctx: RequestContext) => {
    const ids = requiredIds(p, 'ids');
    const path = await exportPath(ctx, p.path, 'presets', 'qpres');
    presets.setState({ error: null });
    const count = await checkedStoreCall(() => presets.getState().exportToFile(path, ids), () => presets.getState().error);
    return { count };
  },
};
