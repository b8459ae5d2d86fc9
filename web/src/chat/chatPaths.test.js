import { describe, expect, test } from 'vitest'
import { attachmentFileName, attachmentFolderName, chatTextFileName, joinChatPath, pathBaseName } from './chatPaths.js'

describe('joining a folder and names', () => {
  test.each([
    ['a plain name', '/home/u/share', ['a.txt'], '/home/u/share/a.txt'],
    ['trailing separators of the folder go', '/home/u/share//', ['a.txt'], '/home/u/share/a.txt'],
    ['a sub-folder typed with backslashes', '/home/u/share', ['聊天文件\\2026'], '/home/u/share/聊天文件/2026'],
    ['two dots, a backslash and a name', '/home/u/share', ['..\\name'], '/home/u/share/name'],
    ['"....\\x" leaves no ".." behind', '/home/u/share', ['....\\x'], '/home/u/share/..../x'],
    ['dot segments anywhere', '/home/u/share', ['a/./../b/..'], '/home/u/share/a/b'],
    ['leading separators of the name', '/home/u/share', ['\\\\/a'], '/home/u/share/a'],
    ['an empty name is the folder', '/home/u/share', ['  '.trim()], '/home/u/share'],
    ['an empty folder is the name', '', ['a/b'], 'a/b'],
    ['several names', '/cfg/chat-files/k', ['att-1', 'x.png'], '/cfg/chat-files/k/att-1/x.png'],
  ])('%s', (what, folder, names, expected) => {
    expect(joinChatPath(folder, ...names)).toBe(expected)
  })

  test.each([
    ['/a/b/c.txt', 'c.txt'], ['C:\\x\\y.png', 'y.png'], ['/a/b/', 'b'], ['', ''],
  ])('base name of %s', (path, expected) => {
    expect(pathBaseName(path)).toBe(expected)
  })
})

describe('where an attachment is kept', () => {
  test.each([
    ['its own name', { name: 'photo.jpg' }, 'photo.jpg'],
    ['the last part of a name with folders', { name: 'a\\b/../c.png' }, 'c.png'],
    ['only separators', { name: '\\//' }, 'chat-file.bin'],
    ['last part ".."', { name: 'x/..' }, 'x'],
    ['only dots', { name: '..' }, 'chat-file.bin'],
    ['no name', {}, 'chat-file.bin'],
    ['83 Chinese characters and ".b": 251 bytes fit whole', { name: `${'长'.repeat(83)}.b` }, `${'长'.repeat(83)}.b`],
    ['90 Chinese characters lose whole ones, the extension stays', { name: `${'长'.repeat(90)}.pdf` },
      `${'长'.repeat(83)}.pdf`],
    ['a four-byte emoji is never split', { name: `${'a'.repeat(250)}😀😀.txt` }, `${'a'.repeat(250)}.txt`],
    ['an extension that leaves no room is cut with the name', { name: `a.${'x'.repeat(300)}` },
      `a.${'x'.repeat(253)}`],
  ])('file name: %s', (what, attachment, expected) => {
    expect(attachmentFileName(attachment)).toBe(expected)
  })

  test.each([
    ['a plain id', 'att-17', 'att-17'],
    ['separators and dots are replaced', '../x/y', '___x_y'],
    ['an id of dots only', '..', 'attachment'],
    ['no id', undefined, 'attachment'],
  ])('folder: %s', (what, id, expected) => {
    expect(attachmentFolderName({ id })).toBe(expected)
  })

  test('text messages are saved under their local time, now when they have none', () => {
    const at = new Date(2026, 0, 5, 7, 8, 9)
    expect(chatTextFileName({ createdAt: at.toISOString() })).toBe('聊天文本-20260105-070809.txt')
    expect(chatTextFileName({}, at.getTime())).toBe('聊天文本-20260105-070809.txt')
  })
})
