import { describe, expect, test } from 'vitest'
import { dateTimeText, monthDayTimeText } from './dateText.js'

// The test process runs under whatever locale the machine has (C gives English): each text is
// the Chinese one all the same. The dates are local times, as the page shows them.
describe('dates as the page shows them', () => {
  test.each([
    { what: 'an afternoon: the 24-hour clock', date: new Date(2026, 11, 17, 17, 43, 25), dateTime: '2026/12/17 17:43:25', monthDayTime: '12/17 17:43' },
    { what: 'single-digit fields get two digits', date: new Date(2026, 0, 5, 7, 4, 5), dateTime: '2026/01/05 07:04:05', monthDayTime: '01/05 07:04' },
    { what: 'midnight is hour 00, not 24 or 12', date: new Date(2026, 1, 28, 0, 0, 9), dateTime: '2026/02/28 00:00:09', monthDayTime: '02/28 00:00' },
    { what: 'noon is hour 12', date: new Date(2025, 6, 1, 12, 30, 0), dateTime: '2025/07/01 12:30:00', monthDayTime: '07/01 12:30' },
  ])('$what', ({ date, dateTime, monthDayTime }) => {
    expect(dateTimeText(date)).toBe(dateTime)
    expect(monthDayTimeText(date)).toBe(monthDayTime)
  })
})
