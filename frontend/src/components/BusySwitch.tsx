// An antd Switch that looks dimmed as `loading` does while its own action runs but stays
// focusable: antd disables a loading switch, and Chromium drops the keyboard focus of a control
// disabled under it to the page. While busy the switch is aria-busy and a press is ignored.
import { ConfigProvider, Switch, type SwitchProps } from 'antd';
import { forwardRef, useContext } from 'react';

export type BusySwitchProps = Omit<SwitchProps, 'loading'> & { busy: boolean };

export const BusySwitch = forwardRef<HTMLButtonElement, BusySwitchProps>(function BusySwitch(props, ref) {
  const { busy, className, onChange, onClick, ...rest } = props;
  const prefix = useContext(ConfigProvider.ConfigContext).getPrefixCls('switch');
  return (
    <Switch
      {...rest}
      ref={ref}
      aria-busy={busy}
      className={[className, busy ? `${prefix}-loading` : ''].filter(Boolean).join(' ') || undefined}
      onChange={(on, event) => {
        if (!busy) onChange?.(on, event);
      }}
      onClick={(on, event) => {
        if (!busy) onClick?.(on, event);
      }}
    />
  );
});
