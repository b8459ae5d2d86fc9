import { afterEach, expect, test } from 'vitest'
import { installFakeNative } from '../../../tests/browser/fake_native.js'
import { openExternalUrl } from './externalUrl.js'

afterEach(() => {
  delete globalThis.window
})

test.each([
  ['an https address opens', 'https://palomir.example/a', {}, ['https://palomir.example/a']],
  ['an http address in capitals opens', 'HTTP://palomir.example/', {}, ['HTTP://palomir.example/']],
  ['a mail link does nothing', 'mailto:help@palomir.example', {}, []],
  ['no text does nothing', null, {}, []],
  ['a browser that fails to start shows nothing and resolves', 'https://palomir.example/', { open_external_url: '打开浏览器失败：x' }, ['https://palomir.example/']],
])('%s', async (_what, url, failures, opened) => {
  const target = {}
  const fake = installFakeNative(target, { failures })
  globalThis.window = target
  await expect(openExternalUrl(url)).resolves.toBeUndefined()
  expect(fake.callsOf('open_external_url').map((call) => call.args.url)).toEqual(opened)
})
