import { type ClassValue, clsx } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class lists; on a conflict the later class wins.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
