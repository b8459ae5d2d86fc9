import { readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { contentSecurityPolicyPlugin } from './contentSecurityPolicy.js'
import { bundledPackagesPlugin } from './bundledPackages.js'

// The cloud origin is a build setting: config/palomir.conf.json holds the maker's
// deployment, PALOMIR_CLOUD_ORIGIN replaces it (the tests point it at their own cloud).
// Unit tests get an origin with trailing slashes, which the page must strip.
const UNIT_TEST_ORIGIN = 'https://cloud.palomir.test:8443//'

function cloudOrigin(mode) {
  if (mode === 'test') return UNIT_TEST_ORIGIN
  if (process.env.PALOMIR_CLOUD_ORIGIN) return process.env.PALOMIR_CLOUD_ORIGIN
  const config = JSON.parse(readFileSync(new URL('../config/palomir.conf.json', import.meta.url), 'utf8'))
  return config.cloudOrigin
}

// Prints the compressed size of what the window downloads (script + stylesheet).
function reportPageSize() {
  return {
    name: 'palomir-page-size',
    apply: 'build',
    generateBundle(_options, bundle) {
      let gzipBytes = 0
      for (const file of Object.values(bundle)) {
        if (!/\.(js|css)$/.test(file.fileName)) continue
        gzipBytes += gzipSync(file.type === 'chunk' ? file.code : file.source, { level: 9 }).length
      }
      this.info(`page size (script + stylesheet, gzip): ${(gzipBytes / 1024).toFixed(1)} KB`)
    },
  }
}

export default defineConfig(({ mode }) => ({
  plugins: [vue(), reportPageSize(), contentSecurityPolicyPlugin(cloudOrigin(mode)), bundledPackagesPlugin()],
  define: {
    __PALOMIR_CLOUD_ORIGIN__: JSON.stringify(cloudOrigin(mode)),
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  // Development builds load the page from this server (the program's development address).
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    // The program embeds exactly four files: the document, one script, one stylesheet
    // and the logo, so nothing is split and nothing is inlined.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
    // Several tests load the page's modules afresh; on a busy two-core CI machine the first
    // load alone can take seconds.
    testTimeout: 30_000,
  },
}))
