// The page as the browser tests load it: the real page plus a fixture page that mounts the
// frame's pieces no screen uses yet, built into .test-dist with the test cloud's origin.
import { defineConfig, mergeConfig } from 'vite'
import baseConfig from '../vite.config.js'

export default defineConfig((env) =>
  mergeConfig(baseConfig(env), {
    build: {
      outDir: '.test-dist',
      emptyOutDir: true,
      rollupOptions: {
        input: { index: 'index.html', fixture: 'test-fixtures/frame-fixture.html' },
      },
    },
  }),
)
