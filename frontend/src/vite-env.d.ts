/// <reference types="vite/client" />
declare const __QV_DEV_BUILD__: boolean;
