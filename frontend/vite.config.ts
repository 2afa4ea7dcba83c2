import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Relative asset paths: the same files are served under karvex://app/ in
  // the desktop window and under http://127.0.0.1:PORT/ by the browser shell.
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page is read from memory; inlining small files would only turn
    // them into data: addresses the content policy has to allow.
    assetsInlineLimit: 0,
    // One bundle read from memory: its size is no download cost worth a warning.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // Style sheets are read as text by the tests that check them.
    css: { include: [/themes\.css/] },
  },
});
