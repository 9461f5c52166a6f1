// The core as vitest sees it: the host module's invoke mocked to answer from
// a table, a command missing from it refused as the present core refuses.

import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import type { Mock } from "vitest";
import { createQueryClient } from "@/queryClient";

export type Answers = Record<string, unknown>;

// Each answer is a value, an Error (refused with its message) or a function of the arguments.
export function answerFrom(invokeMock: Mock, answers: Answers): void {
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command: string, args: unknown) => {
    const answer = answers[command];
    if (answer === undefined) throw `${command} is not available in this build`;
    const value = typeof answer === "function" ? await answer(args) : answer;
    if (value instanceof Error) throw value.message;
    return value;
  });
}

export function renderWithClient(view: ReactElement) {
  const client = createQueryClient();
  return { client, ...render(<QueryClientProvider client={client}>{view}</QueryClientProvider>) };
}
