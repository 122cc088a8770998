// Constants that vite.config.ts substitutes when the pages are built (and when they are tested).

/** The service root as configured by PARSOLET_SERVICE_ROOT when the pages were built. */
declare const __PARSOLET_SERVICE_ROOT__: string;
