// Browser tests: Playwright (playwright-core) drives Debian's Chromium against the built
// test page, a fake native side and the test cloud. The specs live in tests/browser.
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

export default defineConfig({
  cacheDir: fileURLToPath(new URL('./node_modules/.vite', import.meta.url)),
  test: {
    root: '..',
    include: ['tests/browser/**/*.test.js'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
})
