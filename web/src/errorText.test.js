import { describe, expect, test } from 'vitest'
import { MAX_SHOWN_ERROR_CHARS, errorText, shownErrorText } from './errorText.js'

const CUT = MAX_SHOWN_ERROR_CHARS

describe('a shown error text', () => {
  test.each([
    ['a short text stays whole', '文件太大', '文件太大'],
    ['a text as long as the cut one would be stays whole', 'a'.repeat(CUT + 1), 'a'.repeat(CUT + 1)],
    ['one character more is cut', 'a'.repeat(CUT + 2), `${'a'.repeat(CUT)}…`],
    ['3.5 million characters of HTML', `<html>${'x'.repeat(3_500_000)}`, `<html>${'x'.repeat(CUT - 6)}…`],
    ['a cut text cut again is the same', `${'b'.repeat(CUT)}…`, `${'b'.repeat(CUT)}…`],
    ['an emoji across the cut is not split', `${'c'.repeat(CUT - 1)}😀${'c'.repeat(10)}`, `${'c'.repeat(CUT - 1)}…`],
    ['nothing reads as the empty text', undefined, ''],
  ])('%s', (_, text, shown) => {
    expect(shownErrorText(text)).toBe(shown)
  })

  test.each([
    ['an error object', new Error('错'.repeat(5000)), `${'错'.repeat(CUT)}…`],
    ["the native side's bare text", 'e'.repeat(16 * 1024), `${'e'.repeat(CUT)}…`],
    ['no value', null, ''],
  ])('errorText of %s is cut as well', (_, failure, shown) => {
    expect(errorText(failure)).toBe(shown)
  })
})
