import { expect, test } from 'vitest'
import { explainFailure, systemCause } from './systemErrorText.js'

const SAVE_INTO = { folder: '/home/u/下载', file: 'report.pdf' }
const KEPT = '；已保存部分已保留，下次可继续。'

test.each([
  { what: 'no permission to write the folder', message: '创建临时文件失败：Permission denied (os error 13)', doing: 'saving',
    text: '没有权限写入文件夹「/home/u/下载」，请选择其它文件夹。' },
  { what: 'an operation not permitted counts the same', message: '创建保存目录失败：Operation not permitted (os error 1)', doing: 'saving',
    text: '没有权限写入文件夹「/home/u/下载」，请选择其它文件夹。' },
  { what: 'the folder gone', message: '创建临时文件失败：No such file or directory (os error 2)', doing: 'saving',
    text: '文件夹「/home/u/下载」已不存在，请重新选择保存位置。' },
  { what: 'a full disk keeps telling the kept part', message: `写入临时文件失败：No space left on device (os error 28)${KEPT}`, doing: 'saving',
    text: '文件夹「/home/u/下载」所在的磁盘已满，请清理出空间或选择其它文件夹。已保存部分已保留，下次可继续。' },
  { what: 'a quota used up', message: `写入临时文件失败：Disk quota exceeded (os error 122)${KEPT}`, doing: 'saving',
    text: '你在文件夹「/home/u/下载」所在磁盘上的空间配额已用完，请清理出空间或选择其它文件夹。已保存部分已保留，下次可继续。' },
  { what: 'a read-only file system', message: '创建临时文件失败：Read-only file system (os error 30)', doing: 'saving',
    text: '文件夹「/home/u/下载」所在的磁盘是只读的，请选择其它文件夹。' },
  { what: 'a file too large for the file system', message: `写入临时文件失败：File too large (os error 27)${KEPT}`, doing: 'saving',
    text: '「report.pdf」超过了文件夹「/home/u/下载」所在磁盘允许的单个文件大小，请选择其它文件夹。已保存部分已保留，下次可继续。' },
  { what: 'a name too long', message: '保存文件失败：File name too long (os error 36)', doing: 'saving',
    text: '「report.pdf」的名称或路径太长，无法保存到文件夹「/home/u/下载」，请选择路径较短的文件夹。' },
  { what: 'a file to send that is gone', message: '读取本地文件失败：No such file or directory (os error 2)', doing: 'reading',
    text: '文件「report.pdf」已不存在，可能已被移动或删除，请重新选择。' },
  { what: 'a file to send that may not be read', message: '打开本地文件失败：Permission denied (os error 13)', doing: 'reading',
    text: '没有权限读取文件「report.pdf」，请检查它的权限或选择其它文件。' },
])('$what is told with what to do', ({ message, doing, text }) => {
  expect(explainFailure(message, doing, SAVE_INTO)).toEqual({ text, path: doing === 'saving' ? SAVE_INTO.folder : '' })
})

// What the page cannot put in better words passes unchanged: the native text stays the truth.
test.each([
  { what: 'a cause the user cannot act on', message: '创建临时文件失败：Is a directory (os error 21)', doing: 'saving' },
  { what: 'a network failure', message: '请求临时文件失败：Couldn\'t connect to server', doing: 'saving' },
  // The other computer's disk: its answer travels inside a failure of the upload, not of reading here.
  { what: 'the other side\'s system error', message: '临时上传失败：403 Forbidden，写入临时文件失败：Permission denied (os error 13)', doing: 'reading' },
  { what: 'a cause this situation does not meet', message: '读取本地文件失败：No space left on device (os error 28)', doing: 'reading' },
  { what: 'a statement of another situation', message: '读取本地文件失败：Permission denied (os error 13)', doing: 'saving' },
  { what: 'no text at all', message: undefined, doing: 'saving', text: '' },
])('$what stays as the native side wrote it', ({ message, doing, text = message }) => {
  expect(explainFailure(message, doing, SAVE_INTO)).toEqual({ text, path: '' })
})

test.each([
  ['Permission denied (os error 13)', 'denied'],
  ['No such file or directory (os error 2)', 'missing'],
  ['Disk quota exceeded (os error 122)', 'quota'],
  ['Is a directory (os error 21)', ''],
  ['Permission denied', ''],
])('the cause of "%s" is "%s"', (message, cause) => {
  expect(systemCause(message)).toBe(cause)
})
