// A region of the window that fails to draw shows a short note in its place and reports the
// error on the banner; the rest of the page keeps working.
import { Button } from 'antd';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorText } from './commandErrors';
import { reportError } from './notify';

const UNCAUGHT_TARGET = 'quorvane::ui::uncaught';

const REGION_REMEDIATION =
  'The rest of the editor still works. Choose "Try again" to show it again; copy these details if you\'d like to report the issue.';

interface Props {
  /** The region's name as the report shows it, such as "Layers panel". */
  region: string;
  children?: ReactNode;
}

interface State {
  failed: boolean;
}

export class RegionBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  private readonly retry = () => this.setState({ failed: false });

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { region } = this.props;
    reportError(`${region} stopped working`, errorText(error) || 'Unknown error', error, {
      dedupKey: `region::${region}`,
      target: UNCAUGHT_TARGET,
      remediation: REGION_REMEDIATION,
      fields: { region, componentStack: info.componentStack ?? null },
      actions: [{ label: 'Try again', onClick: this.retry }],
    });
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="qv-region-failed" role="alert">
        <span>{`${this.props.region} couldn't be shown.`}</span>
        <Button size="small" onClick={this.retry}>
          Try again
        </Button>
      </div>
    );
  }
}
