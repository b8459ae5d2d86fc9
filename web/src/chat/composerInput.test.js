import { describe, expect, test } from 'vitest'
import { isSendKey, looksLikeWindowsPaths, nameClipboardFile } from './composerInput.js'
import { createStagedAttachments, pastedFiles, pasteMayCarryPaths } from './stagedAttachments.js'

describe('keys in the message box', () => {
  test.each([
    ['Enter alone sends', { key: 'Enter' }, true],
    ['Shift + Enter makes a line break', { key: 'Enter', shiftKey: true }, false],
    ['Ctrl + Enter does not send', { key: 'Enter', ctrlKey: true }, false],
    ['Enter that confirms an input-method candidate', { key: 'Enter', isComposing: true }, false],
    ['the input-method key code 229', { key: 'Enter', keyCode: 229 }, false],
    ['another key', { key: 'a' }, false],
  ])('%s', (what, event, expected) => {
    expect(isSendKey(event)).toBe(expected)
  })
})

describe('pasted text that names files', () => {
  test.each([
    ['a drive path', 'C:\\Users\\a.txt', true],
    ['a drive path with slashes', 'd:/photos/b.png', true],
    ['a network path', '\\\\nas\\share\\c.doc', true],
    ['an absolute path of this computer', '/home/u/a.txt', true],
    ['a file address', 'file:///home/u/a%20b.txt', true],
    ['several lines with CR LF and blank lines', '/a.txt\r\n\r\n  C:\\b.txt  \n', true],
    ['one line that is text', '/a.txt\nhello', false],
    ['a web address', 'https://example.com/a.png', false],
    ['plain text', '你好', false],
    ['blanks only', '  \n ', false],
  ])('%s', (what, value, expected) => {
    expect(looksLikeWindowsPaths(value)).toBe(expected)
  })
})

describe('pastes', () => {
  const file = (name, type) => new File(['x'], name, { type })
  const clipboard = ({ files = [], items = [], types = [], text = '' }) => ({ files, items, types, getData: () => text })

  test('file objects come from the file list, else from the items of kind file', () => {
    const shot = file('', 'image/png')
    expect(pastedFiles(clipboard({ files: [shot] }))).toEqual([shot])
    const items = [{ kind: 'string', getAsFile: () => null }, { kind: 'file', getAsFile: () => shot }]
    expect(pastedFiles(clipboard({ items }))).toEqual([shot])
  })

  test.each([
    ['files copied in the file manager', { types: ['text/plain', 'Files'] }, 'x', true],
    ['no text at all', {}, '', true],
    ['a path', {}, 'C:\\a.txt', true],
    ['text from a web page', { types: ['text/html', 'text/plain'] }, '一段文字', false],
  ])('the system clipboard is asked for %s: %s', (what, data, text, expected) => {
    expect(pasteMayCarryPaths(clipboard(data), text)).toBe(expected)
  })

  test.each([
    ['image/jpeg', 'jpg'], ['image/webp', 'webp'], ['image/x-icon', 'png'], ['application/zip', 'bin'],
  ])('a nameless %s gets a name ending in .%s', (type, extension) => {
    const named = nameClipboardFile(file('', type), 2, 1700000000000)
    expect([named.name, named.type]).toEqual([`粘贴附件_1700000000000_2.${extension}`, type])
  })

  test('staged files keep per conversation; previews are released when removed or cleared', async () => {
    const released = []
    const staging = createStagedAttachments({
      createObjectUrl: (f) => `blob:${f.name}`,
      revokeObjectUrl: (url) => released.push(url),
      describeLocalPath: async (path) => {
        if (path === '/gone') throw '读取本地文件失败：No such file'
        return { name: path.slice(1), size: 4, contentType: '' }
      },
    })
    staging.stageBrowserFiles('p1', [file('a.png', 'image/png'), file('', 'image/png'), file('b.txt', 'text/plain')], 5)
    await staging.stageLocalPaths('p2', ['/x.pdf', ' /x.pdf', '/gone', ''])
    const p1 = staging.listFor('p1')
    expect(p1.map((i) => [i.kind, i.name, i.previewUrl])).toEqual([
      ['browser', 'a.png', 'blob:a.png'], ['browser', '粘贴附件_5_2.png', 'blob:粘贴附件_5_2.png'], ['browser', 'b.txt', ''],
    ])
    expect(staging.listFor('p2').map((i) => [i.kind, i.name, i.path, i.contentType])).toEqual([['local', 'x.pdf', '/x.pdf', 'application/octet-stream']])
    expect(p1[0].id).toMatch(/^clipboard-\d+-[0-9a-z]{1,7}$/)
    staging.remove('p1', [p1[0].id])
    expect(released).toEqual(['blob:a.png'])
    staging.clearAll()
    expect(released).toEqual(['blob:a.png', 'blob:粘贴附件_5_2.png'])
    expect(staging.listFor('p2')).toEqual([])
  })
})
