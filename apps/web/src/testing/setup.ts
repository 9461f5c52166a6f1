// Each test file's waits, stretched by the machine's load as the file starts:
// a worker that starts late in a loaded run gets the slack of that moment.
import { configure } from "@testing-library/react";
import { vi } from "vitest";
import { stretched } from "./load";

configure({ asyncUtilTimeout: stretched(5_000) });
vi.setConfig({ testTimeout: stretched(30_000), hookTimeout: stretched(30_000) });
