import { expect, test } from 'vitest'
import { cutInMiddle, fitPath } from './middleCut.js'

test.each([
  { what: 'a text that has room stays whole', text: '/home/u/下载', kept: 10, cut: '/home/u/下载' },
  { what: 'the end keeps two thirds', text: '/home/user/projects/2024/final', kept: 12, cut: '/hom…24/final' },
  { what: 'nothing kept leaves the mark', text: '/home/u', kept: 0, cut: '…' },
  { what: 'an emoji is never split', text: '📁📁📁📁📁📁📁📁📁', kept: 3, cut: '📁…📁📁' },
])('cutInMiddle: $what', ({ text, kept, cut }) => {
  expect(cutInMiddle(text, kept)).toBe(cut)
})

// Candidates fit when they have at most `room` characters, as a box of that width would say.
const fitsIn = (room, tried = []) => async (candidate) => {
  tried.push(candidate)
  return Array.from(candidate).length <= room
}

test.each([
  { what: 'a text that fits is kept whole', text: '已保存 1 个项目到 /a/b', path: '/a/b', room: 40, shown: '已保存 1 个项目到 /a/b' },
  { what: 'the path loses as little as needed', text: '已保存 1 个项目到 /home/user/projects/final', path: '/home/user/projects/final', room: 22,
    shown: '已保存 1 个项目到 /ho…s/final' },
  { what: 'the text around the path stays whole', text: '没有权限写入文件夹「/very/long/folder/name」，请选择其它文件夹。', path: '/very/long/folder/name', room: 30,
    shown: '没有权限写入文件夹「/v…r/name」，请选择其它文件夹。' },
  { what: 'when nothing fits the path is cut to the mark', text: '已保存 1 个项目到 /home/user', path: '/home/user', room: 5, shown: '已保存 1 个项目到 …' },
  { what: 'a text without the path is left to the box', text: '已保存 1 个项目到 /x', path: '/y', room: 3, shown: '已保存 1 个项目到 /x' },
])('fitPath: $what', async ({ text, path, room, shown }) => {
  expect(await fitPath(text, path, fitsIn(room))).toBe(shown)
})
