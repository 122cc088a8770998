import { defineConfig, mergeConfig } from "vitest/config";
import pagesConfig from "./vite.config.ts";

export default mergeConfig(
  pagesConfig,
  defineConfig({
    test: {
      environment: "happy-dom",
      include: ["tests/**/*.test.ts"],
      restoreMocks: true,
    },
  }),
);
