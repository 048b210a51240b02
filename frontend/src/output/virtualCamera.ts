// The virtual camera: starts (with the Canvas Output window) and stops run strictly one
// after another, and each start or stop raises a counter so that an older start gives up
// at its next step and never leaves the camera half started.
import { invoke } from '../bridge';
import { canvasOutput, type CanvasOutputController } from './canvasOutput';

export const CAMERA_NOT_READY_TEXT = 'The quorvane camera is not ready. Install and enable it first.';

export interface VirtualCameraStatus {
  running: boolean;
  bundled: boolean;
  installation: string;
  setupMessage?: string | null;
  error?: string | null;
}

export class VirtualCamera {
  private counter = 0;
  private chain: Promise<unknown> = Promise.resolve();
  private readonly output: CanvasOutputController;

  constructor(output: CanvasOutputController = canvasOutput) {
    this.output = output;
  }

  private run<T>(step: (id: number) => Promise<T>): Promise<T> {
    const id = ++this.counter;
    const result = this.chain.then(() => step(id));
    this.chain = result.catch(() => {});
    return result;
  }

  private send(enabled: boolean): Promise<{ running?: unknown; error?: unknown } | null> {
    return invoke('set_virtual_camera_enabled', { enabled });
  }

  /** Opens the Canvas Output, starts the camera and refreshes the window. */
  start(playing: boolean): Promise<void> {
    return this.run(async (id) => {
      await this.output.setEnabled(true);
      if (id !== this.counter) return;
      const answer = await this.send(true);
      if (id !== this.counter) {
        await this.send(false);
        return;
      }
      if (answer?.running !== true) {
        const error = typeof answer?.error === 'string' && answer.error ? answer.error : CAMERA_NOT_READY_TEXT;
        throw new Error(error);
      }
      try {
        await this.output.refresh(playing);
      } catch (error) {
        await this.send(false).catch(() => {});
        throw error;
      }
    });
  }

  stop(): Promise<void> {
    return this.run(async () => {
      await this.send(false);
    });
  }

  status(): Promise<VirtualCameraStatus> {
    return invoke<VirtualCameraStatus>('get_virtual_camera_status');
  }

  /** Registers the camera, or with `remove` unregisters it. */
  install(remove: boolean): Promise<void> {
    return invoke<void>('install_virtual_camera', { remove });
  }
}

export const virtualCamera = new VirtualCamera();
