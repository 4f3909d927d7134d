import { describe, expect, it } from "vitest";
import { isExpired, polledDays, publishedDays, sendingDays } from "./dayWindows";

describe("day windows", () => {
  it("publishes today and the 30 days after it, across a year's end", () => {
    const days = publishedDays("2026-12-18");
    expect(days).toHaveLength(31);
    expect([days[0], days[13], days[14], days[30]]).toEqual(["2026-12-18", "2026-12-31", "2027-01-01", "2027-01-17"]);
  });

  it("polls from 8 days ago to tomorrow, and erases exactly the days before that", () => {
    const polled = polledDays("2027-03-01");
    expect(polled).toEqual([
      "2027-02-21", "2027-02-22", "2027-02-23", "2027-02-24", "2027-02-25",
      "2027-02-26", "2027-02-27", "2027-02-28", "2027-03-01", "2027-03-02",
    ]);
    expect(polled.some((day) => isExpired(day, "2027-03-01"))).toBe(false);
    expect(isExpired("2027-02-20", "2027-03-01")).toBe(true);
  });

  it("sends to today's key, else yesterday's, else tomorrow's", () => {
    expect(sendingDays("2027-01-01")).toEqual(["2027-01-01", "2026-12-31", "2027-01-02"]);
  });
});
