/**
 * Where a dragged tab lands: before the tab under the pointer, or after it on
 * its right half; one place less when the tab comes from further left, since
 * taking it out shifts the rest.
 */
export function dropIndex(from: number, over: number, after: boolean): number {
  const target = after ? over + 1 : over;
  return from < target ? target - 1 : target;
}
