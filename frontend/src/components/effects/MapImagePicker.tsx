// The image picker of a displacement map that reads an uploaded texture.
import { invoke } from '../../bridge';
import { openFileDialog } from '../../documents/fileDialogs';
import { fileNameOf } from '../../documents/fileKinds';
import type { AssetMeta } from '../../documents/mediaLayers';
import { errorText } from '../../shell/commandErrors';
import { notify } from '../../shell/notify';
import { useLayerStackStore } from '../../stores/layerStackStore';
import type { EffectPanelProps } from './definitionTypes';
import { locate } from './layerEdits';
import type { Params } from './paths';

const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff'];

/** The parameters after an image was picked as the map: the asset source and its facts. */
export function mapImagePicked(p: Params, asset: AssetMeta, filename: string): Params {
  return {
    ...p,
    mapSource: 'asset',
    assetId: asset.assetId ?? asset.id ?? null,
    assetFilename: asset.filename ?? filename,
    assetWidth: asset.width ?? 0,
    assetHeight: asset.height ?? 0,
    assetMime: asset.mimeType ?? asset.mime ?? '',
  };
}

export function MapImagePicker(props: EffectPanelProps) {
  const name = typeof props.parameters.assetFilename === 'string' && props.parameters.assetFilename ? props.parameters.assetFilename : null;
  const choose = async () => {
    const [path] = await openFileDialog({ filters: [{ name: 'Images', extensions: IMAGE_EXT }], multiple: false });
    if (!path) return;
    try {
      const asset = await invoke<AssetMeta>('import_asset_path', { path });
      // The layer as it is now: the dialog may have stayed open across other edits.
      const latest = (locate(useLayerStackStore.getState().items, props.itemId)?.item.parameters ?? props.parameters) as Params;
      props.onUpdate(mapImagePicked(latest, asset, fileNameOf(path)));
    } catch (err) {
      notify('error', `Couldn't import file: ${errorText(err)}`);
    }
  };
  return (
    <div className="qv-map-image">
      <span className="qv-panel-note">{name ?? 'No image'}</span>
      <button type="button" disabled={props.readOnly} onClick={() => void choose()}>
        Choose Image…
      </button>
    </div>
  );
}
